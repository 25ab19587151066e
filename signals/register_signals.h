#pragma once
#include <cstdint>
#include "signals/encodings.h"
#include "signals/source.h"

namespace signals {

enum class Encoding : std::uint8_t {
    Number,       // the register as it is
    Tenths,       // /10 in single precision
    SignedTenths, // two's complement, /10 in single precision: measured temperatures, superheats
    Hundredths,   // /100 in single precision
    Energy,       // this register and the next, byte order 2-1-4-3, /100
    Enumeration,  // index into the row's texts
};

// A register published as a number or as one text of a list.
struct RegisterSignal {
    const char* name;
    Source source;
    Encoding encoding;
    TextList texts = {nullptr, 0};  // Enumeration only
};

inline constexpr const char* kBaudRateTexts[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600"};
inline constexpr const char* kCoolingModeTexts[] = {"压机模式", "混合模式", "自然冷模式", "待机模式"};

// Set-points, settings, the optional electricity meter and the present outputs. Read but not
// published: 42003..42008, 42011, 42013. The meter's currents come in the order A, C, B.
inline constexpr RegisterSignal kHoldingSignals[] = {
    {"制冷出液温度设定值", holding(40007), Encoding::Tenths},
    {"温度静区", holding(40008), Encoding::Tenths},
    {"监控Modbus波特率", holding(40009), Encoding::Enumeration, text_list(kBaudRateTexts)},
    {"监控Modbus地址", holding(40010), Encoding::Number},
    {"混合模式开启温度", holding(40263), Encoding::Tenths},
    {"氟泵模式开启温度", holding(40264), Encoding::Tenths},
    {"A相电压-选配", holding(41001), Encoding::Tenths},
    {"B相电压-选配", holding(41002), Encoding::Tenths},
    {"C相电压-选配", holding(41003), Encoding::Tenths},
    {"A相电流-选配", holding(41004), Encoding::Tenths},
    {"C相电流-选配", holding(41005), Encoding::Tenths},
    {"B相电流-选配", holding(41006), Encoding::Tenths},
    {"有功总功率-选配", holding(41007), Encoding::Hundredths},
    {"有功总电能-选配(32位,格式2_1_4_3)", holding(41008), Encoding::Energy},  // and 41009
    {"模块X-EEV-1输出", holding(42001), Encoding::Number},
    {"模块X-EEV-2输出", holding(42002), Encoding::Number},
    {"模块X-室外EC-1风机输出", holding(42009), Encoding::Number},
    {"模块X-自然冷源进阀输出", holding(42010), Encoding::Number},
    {"模块X-压机进液阀输出", holding(42012), Encoding::Number},
    {"模块X-室外EC-2风机输出", holding(42014), Encoding::Number},
};

// The unit's measurements. Its temperatures and superheats are signed (below zero in winter);
// its pressures and currents, like every set-point above, are not. The six status words are
// published whole here, with their bit legend in the name; their bits are also alarms (30048) or flags (30157, 30158, 30206,
// 30207). The pump values come from the round's last read of 30086..30102.
inline constexpr RegisterSignal kInputSignals[] = {
    {"室外温度", input(30003), Encoding::SignedTenths},
    {"模块X-排气1温度", input(30004), Encoding::SignedTenths},
    {"模块X-排气2温度", input(30005), Encoding::SignedTenths},
    {"模块X-吸气温度", input(30006), Encoding::SignedTenths},
    {"总出液温度", input(30007), Encoding::SignedTenths},
    {"模块X-自然冷源出温度", input(30008), Encoding::SignedTenths},
    {"模块X-板换出液温度", input(30009), Encoding::SignedTenths},
    {"总出液温度-2", input(30011), Encoding::SignedTenths},
    {"总回气温度", input(30012), Encoding::SignedTenths},
    {"模块X-压机高压压力", input(30019), Encoding::Tenths},
    {"模块X-压机低压压力", input(30020), Encoding::Tenths},
    {"模块X-EEV_1当前开度", input(30031), Encoding::Number},
    {"模块X-EEV_2当前开度", input(30032), Encoding::Number},
    {"模块X-压缩机1转速", input(30047), Encoding::Number},
    {"模块X-压缩机1驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载,BIT4过热,BIT6启动失败,BIT7通讯故障)",
     input(30048), Encoding::Number},
    {"模块X-压缩机1驱动板电流", input(30049), Encoding::Tenths},
    {"室内温度", input(30050), Encoding::SignedTenths},
    {"模块X-压缩机2转速", input(30055), Encoding::Number},
    {"模块X-压缩机2驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载,BIT4过热,BIT6启动失败,BIT7通讯故障)",
     input(30056), Encoding::Number},
    {"模块X-压缩机2驱动板电流", input(30057), Encoding::Tenths},
    {"模块X-风机运行电流", input(30066), Encoding::Hundredths},
    {"当前PID", input(30110), Encoding::Number},
    {"控制目标温度", input(30111), Encoding::SignedTenths},
    {"当前冷源模式", input(30112), Encoding::Enumeration, text_list(kCoolingModeTexts)},
    {"模块X-排气1过热度", input(30113), Encoding::SignedTenths},
    {"模块X-排气2过热度", input(30114), Encoding::SignedTenths},
    {"模块X-吸气过热度", input(30115), Encoding::SignedTenths},
    {"总回气过热度", input(30116), Encoding::SignedTenths},
    {"总回气压力", input(30123), Encoding::Tenths},
    {"总出液温度-1", input(30155), Encoding::SignedTenths},
    {"模块X-压机1限频状态(BIT0限频停机,BIT1强制降频每秒2hz,BIT2强制降频每秒1hz,BIT3强制降频10秒1hz,BIT4禁止升频,BIT5慢速升频)",
     input(30157), Encoding::Number},
    {"模块X-压机2限频状态(BIT0限频停机,BIT1强制降频每秒2hz,BIT2强制降频每秒1hz,BIT3强制降频10秒1hz,BIT4禁止升频,BIT5慢速升频)",
     input(30158), Encoding::Number},
    {"模块X-风机运行时间", input(30203), Encoding::Number},
    {"模块X-压机1限制原因(BIT0电流限频,BIT1排气温度限频,BIT2盘管温度限频,BIT3吸气温度限频,BIT4板换出口温度限频,BIT5低压限频,BIT6辅助调节限频,BIT7高压限频)",
     input(30206), Encoding::Number},
    {"模块X-压机2限制原因(BIT0电流限频,BIT1排气温度限频,BIT2盘管温度限频,BIT3吸气温度限频,BIT4板换出口温度限频,BIT5低压限频,BIT6辅助调节限频,BIT7高压限频)",
     input(30207), Encoding::Number},
    {"氟泵1运行频率", input(30086), Encoding::Hundredths},
    {"氟泵1运行电流", input(30090), Encoding::Hundredths},
    {"氟泵2运行频率", input(30098), Encoding::Hundredths},
    {"氟泵2运行电流", input(30102), Encoding::Hundredths},
};

}  // namespace signals
