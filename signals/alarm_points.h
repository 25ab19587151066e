#pragma once
#include <cstddef>
#include <cstdint>
#include "record/record_map.h"
#include "record/references.h"

namespace signals {

// Where an alarm point of the unit comes from.
enum class AlarmSource : std::uint8_t {
    DiscreteInput,  // index: zero-based input address (record byte 35 + index), active when not 0
    Reg30048Bit,    // index: bit of input register 30048 (compressor-1 drive fault code)
};

struct AlarmPoint {
    const char* name;
    AlarmSource source;
    std::uint8_t index;
};

// The unit's 56 alarm points, in the order the snapshot assigns them and the alarm
// evaluation reports them. Inputs 10040, 10043, 10044, 10048 and bit 5 of 30048 are no
// alarms. Names are literal, "模块X-" included.
inline constexpr AlarmPoint kAlarmPoints[] = {
    {"模块X-通用报警", AlarmSource::DiscreteInput, 0},  // 10001 module general alarm
    {"模块X-风机1故障", AlarmSource::DiscreteInput, 1},  // 10002 fan 1 fault
    {"模块X-风机2故障", AlarmSource::DiscreteInput, 2},  // 10003 fan 2 fault
    {"模块X-压机1高压故障", AlarmSource::DiscreteInput, 3},  // 10004 compressor 1 high-pressure fault
    {"模块X-压机1低压故障", AlarmSource::DiscreteInput, 4},  // 10005 compressor 1 low-pressure fault
    {"模块X-压机2高压故障", AlarmSource::DiscreteInput, 5},  // 10006 compressor 2 high-pressure fault
    {"模块X-压机2低压故障", AlarmSource::DiscreteInput, 6},  // 10007 compressor 2 low-pressure fault
    {"模块X-相序报警", AlarmSource::DiscreteInput, 7},  // 10008 phase-sequence alarm
    {"氟泵1故障", AlarmSource::DiscreteInput, 8},  // 10009 refrigerant pump 1 fault
    {"氟泵2故障", AlarmSource::DiscreteInput, 9},  // 10010 refrigerant pump 2 fault
    {"模块X-漏水报警", AlarmSource::DiscreteInput, 10},  // 10011 water-leak alarm
    {"模块X-火警", AlarmSource::DiscreteInput, 11},  // 10012 fire alarm
    {"模块X-压机高压传感器探头故障", AlarmSource::DiscreteInput, 12},  // 10013 compressor high-pressure sensor fault
    {"模块X-压机低压传感器探头故障", AlarmSource::DiscreteInput, 13},  // 10014 compressor low-pressure sensor fault
    {"模块X-排气1温度探头故障", AlarmSource::DiscreteInput, 14},  // 10015 discharge temperature probe 1 fault
    {"模块X-排气2温度探头故障", AlarmSource::DiscreteInput, 15},  // 10016 discharge temperature probe 2 fault
    {"模块X-吸气温度探头故障", AlarmSource::DiscreteInput, 16},  // 10017 suction temperature probe fault
    {"总出液温度1探头故障", AlarmSource::DiscreteInput, 17},  // 10018 common liquid-outlet temperature probe 1 fault
    {"模块X-自然冷源出液温度探头故障", AlarmSource::DiscreteInput, 18},  // 10019 free-cooling liquid-outlet temperature probe fault
    {"环境温度1探头故障", AlarmSource::DiscreteInput, 19},  // 10020 ambient temperature probe 1 fault
    {"模块X-压机1排气保护", AlarmSource::DiscreteInput, 20},  // 10021 compressor 1 discharge protection
    {"模块X-压机2排气保护", AlarmSource::DiscreteInput, 21},  // 10022 compressor 2 discharge protection
    {"模块X-风机1变频通讯故障", AlarmSource::DiscreteInput, 22},  // 10023 fan 1 inverter communication fault
    {"模块X-风机2变频通讯故障", AlarmSource::DiscreteInput, 23},  // 10024 fan 2 inverter communication fault
    {"模块X-压机1变频通讯故障", AlarmSource::DiscreteInput, 24},  // 10025 compressor 1 inverter communication fault
    {"模块X-压机2变频通讯故障", AlarmSource::DiscreteInput, 25},  // 10026 compressor 2 inverter communication fault
    {"氟泵1变频通讯故障", AlarmSource::DiscreteInput, 26},  // 10027 pump 1 inverter communication fault
    {"氟泵2变频通讯故障", AlarmSource::DiscreteInput, 27},  // 10028 pump 2 inverter communication fault
    {"氟泵1启动失败", AlarmSource::DiscreteInput, 28},  // 10029 pump 1 start failure
    {"氟泵2启动失败", AlarmSource::DiscreteInput, 29},  // 10030 pump 2 start failure
    {"模块X-风机1变频故障", AlarmSource::DiscreteInput, 30},  // 10031 fan 1 inverter fault
    {"模块X-风机2变频故障", AlarmSource::DiscreteInput, 31},  // 10032 fan 2 inverter fault
    {"模块X-压机1变频故障", AlarmSource::DiscreteInput, 32},  // 10033 compressor 1 inverter fault
    {"模块X-压机2变频故障", AlarmSource::DiscreteInput, 33},  // 10034 compressor 2 inverter fault
    {"氟泵1变频故障", AlarmSource::DiscreteInput, 34},  // 10035 pump 1 inverter fault
    {"氟泵2变频故障", AlarmSource::DiscreteInput, 35},  // 10036 pump 2 inverter fault
    {"模块X-压机1受限停机", AlarmSource::DiscreteInput, 36},  // 10037 compressor 1 restricted stop
    {"模块X-压机2受限停机", AlarmSource::DiscreteInput, 37},  // 10038 compressor 2 restricted stop
    {"总出液温度2探头故障", AlarmSource::DiscreteInput, 38},  // 10039 common liquid-outlet temperature probe 2 fault
    {"低液位故障", AlarmSource::DiscreteInput, 40},  // 10041 low liquid level
    {"总回气过热度高(制冷剂可能不足)", AlarmSource::DiscreteInput, 41},  // 10042 common return-gas superheat high (refrigerant may be short)
    {"进入混合模式温度太高", AlarmSource::DiscreteInput, 44},  // 10045 temperature too high to enter mixed mode
    {"无制冷输出能力", AlarmSource::DiscreteInput, 45},  // 10046 no cooling output capacity
    {"所有压机故障", AlarmSource::DiscreteInput, 46},  // 10047 all compressors failed
    {"喷淋泵1启动失败", AlarmSource::DiscreteInput, 48},  // 10049 spray pump 1 start failure
    {"喷淋泵2启动失败", AlarmSource::DiscreteInput, 49},  // 10050 spray pump 2 start failure
    {"防雷故障", AlarmSource::DiscreteInput, 50},  // 10051 surge-protection fault
    {"模块X-压机1缺油", AlarmSource::DiscreteInput, 51},  // 10052 compressor 1 oil shortage
    {"模块X-压机2缺油", AlarmSource::DiscreteInput, 52},  // 10053 compressor 2 oil shortage
    {"模块X-压缩机1驱动过流", AlarmSource::Reg30048Bit, 0},  // 30048 bit 0 compressor 1 drive over-current
    {"模块X-压缩机1驱动欠压或者缺相", AlarmSource::Reg30048Bit, 1},  // 30048 bit 1 compressor 1 drive under-voltage or phase loss
    {"模块X-压缩机1驱动过压", AlarmSource::Reg30048Bit, 2},  // 30048 bit 2 compressor 1 drive over-voltage
    {"模块X-压缩机1驱动过载", AlarmSource::Reg30048Bit, 3},  // 30048 bit 3 compressor 1 drive overload
    {"模块X-压缩机1驱动过热", AlarmSource::Reg30048Bit, 4},  // 30048 bit 4 compressor 1 drive over-temperature
    {"模块X-压缩机1驱动启动失败", AlarmSource::Reg30048Bit, 6},  // 30048 bit 6 compressor 1 drive start failure
    {"模块X-压缩机1驱动通讯故障", AlarmSource::Reg30048Bit, 7},  // 30048 bit 7 compressor 1 drive communication fault
};
inline constexpr int kAlarmCount = sizeof(kAlarmPoints) / sizeof(kAlarmPoints[0]);
static_assert(kAlarmCount == 56, "56 alarm points");

// Input register 30048, the compressor-1 drive's fault code, whose bits are alarm points.
inline constexpr int kReg30048 = 30048;
// Record byte offset of input register 30048.
inline constexpr std::size_t kReg30048Offset = static_cast<std::size_t>(record::offset_of(kReg30048));
static_assert(record::offset_of(kReg30048) >= 0, "the poll cycle reads 30048");

// The point's Modbus reference, and its bit of that register (-1: a discrete input).
struct PointReference {
    int reference;
    int bit;
};
constexpr PointReference reference_of(const AlarmPoint& point) {
    if (point.source == AlarmSource::DiscreteInput) return {record::kDiscreteInputBase + point.index, -1};
    return {kReg30048, point.index};
}

inline bool alarm_active(const AlarmPoint& point, const zel_Data_t& r) {
    if (point.source == AlarmSource::DiscreteInput) return r.di[point.index] != 0;
    return ((record::le16(r, kReg30048Offset) >> point.index) & 1u) != 0;
}

}  // namespace signals
