#pragma once
#include <cstdint>
#include "signals/encoding.h"

// The snapshot's signals by source. Names are the unit's signal names, literal ("模块X-"
// included); register signals name their Modbus reference, which resolves to its place in
// the record at compile time.
namespace signals {

// Switches and relays: coils, with the texts for 0 and 1.
inline constexpr TwoStateSignal kCoilSignals[] = {
    {"开关机", coil(1), "关机", "开机"},  // unit on/off state
    {"模块X-手自动使能", coil(2), "手动", "自动"},  // manual/automatic enable
    {"报警复位", coil(3), "未复位", "清除报警"},  // alarm reset
    {"模块X-风机继电器", coil(17), "关闭", "开启"},  // fan relay
    {"模块X-压机1继电器", coil(18), "关闭", "开启"},  // compressor 1 relay
    {"模块X-压机2继电器", coil(19), "关闭", "开启"},  // compressor 2 relay
    {"模块X-夜路电磁阀继电器", coil(22), "关闭", "开启"},  // line solenoid valve relay
    {"氟泵1继电器", coil(23), "关闭", "开启"},  // refrigerant pump 1 relay
    {"氟泵2继电器", coil(24), "关闭", "开启"},  // refrigerant pump 2 relay
    {"喷淋电磁阀继电器", coil(29), "关闭", "开启"},  // spray solenoid valve relay
    {"模块X-板换电磁阀继电器", coil(30), "关闭", "开启"},  // plate heat-exchanger solenoid valve relay
    {"模块X-自然冷源电磁阀继电器", coil(31), "关闭", "开启"},  // free-cooling solenoid valve relay
};

inline constexpr const char* kBaudTexts[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600"};
inline constexpr const char* kCoolingModeTexts[] = {"压机模式", "混合模式", "自然冷模式", "待机模式"};

// Set-points, settings and the optional meter: holding registers.
inline constexpr RegisterSignal kHoldingSignals[] = {
    {"制冷出液温度设定值", reg(40007), Encoding::Div10},  // cooling liquid-outlet temperature set-point
    {"温度静区", reg(40008), Encoding::Div10},  // temperature dead band
    {"监控Modbus波特率", reg(40009), Encoding::Enumeration, kBaudTexts, 7},  // monitoring Modbus baud rate
    {"监控Modbus地址", reg(40010), Encoding::Number},  // monitoring Modbus address
    {"混合模式开启温度", reg(40263), Encoding::Div10},  // mixed-mode start temperature
    {"氟泵模式开启温度", reg(40264), Encoding::Div10},  // pump-mode start temperature
    {"A相电压-选配", reg(41001), Encoding::Div10},  // phase A voltage (optional meter)
    {"B相电压-选配", reg(41002), Encoding::Div10},  // phase B voltage (optional meter)
    {"C相电压-选配", reg(41003), Encoding::Div10},  // phase C voltage (optional meter)
    {"A相电流-选配", reg(41004), Encoding::Div10},  // phase A current (optional meter)
    {"C相电流-选配", reg(41005), Encoding::Div10},  // phase C current (optional meter)
    {"B相电流-选配", reg(41006), Encoding::Div10},  // phase B current (optional meter)
    {"有功总功率-选配", reg(41007), Encoding::Div100},  // total active power (optional meter)
    {"有功总电能-选配(32位,格式2_1_4_3)", reg(41008), Encoding::Energy},  // total active energy (optional meter; 32-...
    {"模块X-EEV-1输出", reg(42001), Encoding::Number},  // electronic expansion valve 1 output
    {"模块X-EEV-2输出", reg(42002), Encoding::Number},  // electronic expansion valve 2 output
    {"模块X-室外EC-1风机输出", reg(42009), Encoding::Number},  // outdoor EC fan 1 output
    {"模块X-自然冷源进阀输出", reg(42010), Encoding::Number},  // free-cooling inlet valve output
    {"模块X-压机进液阀输出", reg(42012), Encoding::Number},  // compressor liquid-inlet valve output
    {"模块X-室外EC-2风机输出", reg(42014), Encoding::Number},  // outdoor EC fan 2 output
};

// Measurements and status words: input registers. 30086..30102 resolve to the last
// read of the cycle.
inline constexpr RegisterSignal kInputSignals[] = {
    {"室外温度", reg(30003), Encoding::Div10},  // outdoor temperature
    {"模块X-排气1温度", reg(30004), Encoding::Div10},  // discharge temperature 1
    {"模块X-排气2温度", reg(30005), Encoding::Div10},  // discharge temperature 2
    {"模块X-吸气温度", reg(30006), Encoding::Div10},  // suction temperature
    {"总出液温度", reg(30007), Encoding::Div10},  // common liquid-outlet temperature
    {"模块X-自然冷源出温度", reg(30008), Encoding::Div10},  // free-cooling outlet temperature
    {"模块X-板换出液温度", reg(30009), Encoding::Div10},  // plate heat-exchanger liquid-outlet temperature
    {"总出液温度-2", reg(30011), Encoding::Div10},  // common liquid-outlet temperature 2
    {"总回气温度", reg(30012), Encoding::Div10},  // common return-gas temperature
    {"模块X-压机高压压力", reg(30019), Encoding::Div10},  // compressor high pressure
    {"模块X-压机低压压力", reg(30020), Encoding::Div10},  // compressor low pressure
    {"模块X-EEV_1当前开度", reg(30031), Encoding::Number},  // expansion valve 1 present opening
    {"模块X-EEV_2当前开度", reg(30032), Encoding::Number},  // expansion valve 2 present opening
    {"模块X-压缩机1转速", reg(30047), Encoding::Number},  // compressor 1 speed
    {"模块X-压缩机1驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载,BIT4过热,BIT6启动失败,BIT7通讯故障)", reg(30048), Encoding::Number},  // compressor 1 drive fault code (bit legend in the name)
    {"模块X-压缩机1驱动板电流", reg(30049), Encoding::Div10},  // compressor 1 drive-board current
    {"室内温度", reg(30050), Encoding::Div10},  // indoor temperature
    {"模块X-压缩机2转速", reg(30055), Encoding::Number},  // compressor 2 speed
    {"模块X-压缩机2驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载,BIT4过热,BIT6启动失败,BIT7通讯故障)", reg(30056), Encoding::Number},  // compressor 2 drive fault code (bit legend in the name)
    {"模块X-压缩机2驱动板电流", reg(30057), Encoding::Div10},  // compressor 2 drive-board current
    {"模块X-风机运行电流", reg(30066), Encoding::Div100},  // fan running current
    {"当前PID", reg(30110), Encoding::Number},  // present PID output
    {"控制目标温度", reg(30111), Encoding::Div10},  // control target temperature
    {"当前冷源模式", reg(30112), Encoding::Enumeration, kCoolingModeTexts, 4},  // present cooling-source mode
    {"模块X-排气1过热度", reg(30113), Encoding::Div10},  // discharge 1 superheat
    {"模块X-排气2过热度", reg(30114), Encoding::Div10},  // discharge 2 superheat
    {"模块X-吸气过热度", reg(30115), Encoding::Div10},  // suction superheat
    {"总回气过热度", reg(30116), Encoding::Div10},  // common return-gas superheat
    {"总回气压力", reg(30123), Encoding::Div10},  // common return-gas pressure
    {"总出液温度-1", reg(30155), Encoding::Div10},  // common liquid-outlet temperature 1
    {"模块X-压机1限频状态(BIT0限频停机,BIT1强制降频每秒2hz,BIT2强制降频每秒1hz,BIT3强制降频10秒1hz,BIT4禁止升频,BIT5慢速升频)", reg(30157), Encoding::Number},  // compressor 1 frequency-limit status (bit...
    {"模块X-压机2限频状态(BIT0限频停机,BIT1强制降频每秒2hz,BIT2强制降频每秒1hz,BIT3强制降频10秒1hz,BIT4禁止升频,BIT5慢速升频)", reg(30158), Encoding::Number},  // compressor 2 frequency-limit status (bit...
    {"模块X-风机运行时间", reg(30203), Encoding::Number},  // fan running time
    {"模块X-压机1限制原因(BIT0电流限频,BIT1排气温度限频,BIT2盘管温度限频,BIT3吸气温度限频,BIT4板换出口温度限频,BIT5低压限频,BIT6辅助调节限频,BIT7高压限频)", reg(30206), Encoding::Number},  // compressor 1 limitation reason (bit legend in the name)
    {"模块X-压机2限制原因(BIT0电流限频,BIT1排气温度限频,BIT2盘管温度限频,BIT3吸气温度限频,BIT4板换出口温度限频,BIT5低压限频,BIT6辅助调节限频,BIT7高压限频)", reg(30207), Encoding::Number},  // compressor 2 limitation reason (bit legend in the name)
    {"氟泵1运行频率", reg(30086), Encoding::Div100},  // refrigerant pump 1 running frequency
    {"氟泵1运行电流", reg(30090), Encoding::Div100},  // refrigerant pump 1 running current
    {"氟泵2运行频率", reg(30098), Encoding::Div100},  // refrigerant pump 2 running frequency
    {"氟泵2运行电流", reg(30102), Encoding::Div100},  // refrigerant pump 2 running current
};

// Frequency-limit status and limitation-reason bits: flags, no alarms.
inline constexpr FlagSignal kFlagSignals[] = {
    {"模块X-压机1限频状态-限频停机", reg(30157), 0},
    {"模块X-压机1限频状态-强制降频每秒2hz", reg(30157), 1},
    {"模块X-压机1限频状态-强制降频每秒1hz", reg(30157), 2},
    {"模块X-压机1限频状态-强制降频10秒1hz", reg(30157), 3},
    {"模块X-压机1限频状态-禁止升频", reg(30157), 4},
    {"模块X-压机1限频状态-慢速升频", reg(30157), 5},
    {"模块X-压机2限频状态-限频停机", reg(30158), 0},
    {"模块X-压机2限频状态-强制降频每秒2hz", reg(30158), 1},
    {"模块X-压机2限频状态-强制降频每秒1hz", reg(30158), 2},
    {"模块X-压机2限频状态-强制降频10秒1hz", reg(30158), 3},
    {"模块X-压机2限频状态-禁止升频", reg(30158), 4},
    {"模块X-压机2限频状态-慢速升频", reg(30158), 5},
    {"模块X-压机1限制原因-电流限频", reg(30206), 0},
    {"模块X-压机1限制原因-排气温度限频", reg(30206), 1},
    {"模块X-压机1限制原因-盘管温度限频", reg(30206), 2},
    {"模块X-压机1限制原因-吸气温度限频", reg(30206), 3},
    {"模块X-压机1限制原因-板换出口温度限频", reg(30206), 4},
    {"模块X-压机1限制原因-低压限频", reg(30206), 5},
    {"模块X-压机1限制原因-辅助调节限频", reg(30206), 6},
    {"模块X-压机1限制原因-高压限频", reg(30206), 7},
    {"模块X-压机2限制原因-电流限频", reg(30207), 0},
    {"模块X-压机2限制原因-排气温度限频", reg(30207), 1},
    {"模块X-压机2限制原因-盘管温度限频", reg(30207), 2},
    {"模块X-压机2限制原因-吸气温度限频", reg(30207), 3},
    {"模块X-压机2限制原因-板换出口温度限频", reg(30207), 4},
    {"模块X-压机2限制原因-低压限频", reg(30207), 5},
    {"模块X-压机2限制原因-辅助调节限频", reg(30207), 6},
    {"模块X-压机2限制原因-高压限频", reg(30207), 7},
};

}  // namespace signals
