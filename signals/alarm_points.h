#pragma once
#include <cstddef>
#include <cstdint>
#include "record/record_map.h"
#include "record/references.h"

namespace signals {

// Where an alarm point of the unit comes from.
enum class AlarmSource : std::uint8_t {
    DiscreteInput,  // index: zero-based input address (record byte 35 + index), active when not 0
    Reg30048Bit,    // index: bit of input register 30048, the fault word of compressor 1's drive
};

struct AlarmPoint {
    const char* name;
    AlarmSource source;
    std::uint8_t index;
};

// The unit's 56 alarm points. The order is the one reports reach the host in (their
// sequence numbers follow it), and the snapshot takes the same. Inputs 10040, 10043, 10044,
// 10048 and bit 5 of 30048 raise nothing. Names are the host's keys as they are, "模块X-"
// and its literal X included. Each row's note: where it comes from, and what it means.
inline constexpr AlarmPoint kAlarmPoints[] = {
    {"模块X-通用报警", AlarmSource::DiscreteInput, 0},  // 10001: the module's summary alarm
    {"模块X-风机1故障", AlarmSource::DiscreteInput, 1},  // 10002: fan 1 failed
    {"模块X-风机2故障", AlarmSource::DiscreteInput, 2},  // 10003: fan 2 failed
    {"模块X-压机1高压故障", AlarmSource::DiscreteInput, 3},  // 10004: compressor 1 tripped on high pressure
    {"模块X-压机1低压故障", AlarmSource::DiscreteInput, 4},  // 10005: compressor 1 tripped on low pressure
    {"模块X-压机2高压故障", AlarmSource::DiscreteInput, 5},  // 10006: compressor 2 tripped on high pressure
    {"模块X-压机2低压故障", AlarmSource::DiscreteInput, 6},  // 10007: compressor 2 tripped on low pressure
    {"模块X-相序报警", AlarmSource::DiscreteInput, 7},  // 10008: supply phases in the wrong order
    {"氟泵1故障", AlarmSource::DiscreteInput, 8},  // 10009: refrigerant pump 1 failed
    {"氟泵2故障", AlarmSource::DiscreteInput, 9},  // 10010: refrigerant pump 2 failed
    {"模块X-漏水报警", AlarmSource::DiscreteInput, 10},  // 10011: water detected where it should not be
    {"模块X-火警", AlarmSource::DiscreteInput, 11},  // 10012: fire detected
    {"模块X-压机高压传感器探头故障", AlarmSource::DiscreteInput, 12},  // 10013: the compressors' high-pressure sensor failed
    {"模块X-压机低压传感器探头故障", AlarmSource::DiscreteInput, 13},  // 10014: the compressors' low-pressure sensor failed
    {"模块X-排气1温度探头故障", AlarmSource::DiscreteInput, 14},  // 10015: discharge probe 1 failed
    {"模块X-排气2温度探头故障", AlarmSource::DiscreteInput, 15},  // 10016: discharge probe 2 failed
    {"模块X-吸气温度探头故障", AlarmSource::DiscreteInput, 16},  // 10017: suction probe failed
    {"总出液温度1探头故障", AlarmSource::DiscreteInput, 17},  // 10018: probe 1 on the common liquid outlet failed
    {"模块X-自然冷源出液温度探头故障", AlarmSource::DiscreteInput, 18},  // 10019: probe on the free-cooling liquid outlet failed
    {"环境温度1探头故障", AlarmSource::DiscreteInput, 19},  // 10020: outdoor ambient probe 1 failed
    {"模块X-压机1排气保护", AlarmSource::DiscreteInput, 20},  // 10021: compressor 1 stopped by its discharge protection
    {"模块X-压机2排气保护", AlarmSource::DiscreteInput, 21},  // 10022: compressor 2 stopped by its discharge protection
    {"模块X-风机1变频通讯故障", AlarmSource::DiscreteInput, 22},  // 10023: link to fan 1's inverter lost
    {"模块X-风机2变频通讯故障", AlarmSource::DiscreteInput, 23},  // 10024: link to fan 2's inverter lost
    {"模块X-压机1变频通讯故障", AlarmSource::DiscreteInput, 24},  // 10025: link to compressor 1's inverter lost
    {"模块X-压机2变频通讯故障", AlarmSource::DiscreteInput, 25},  // 10026: link to compressor 2's inverter lost
    {"氟泵1变频通讯故障", AlarmSource::DiscreteInput, 26},  // 10027: link to refrigerant pump 1's inverter lost
    {"氟泵2变频通讯故障", AlarmSource::DiscreteInput, 27},  // 10028: link to refrigerant pump 2's inverter lost
    {"氟泵1启动失败", AlarmSource::DiscreteInput, 28},  // 10029: refrigerant pump 1 did not start
    {"氟泵2启动失败", AlarmSource::DiscreteInput, 29},  // 10030: refrigerant pump 2 did not start
    {"模块X-风机1变频故障", AlarmSource::DiscreteInput, 30},  // 10031: fan 1's inverter failed
    {"模块X-风机2变频故障", AlarmSource::DiscreteInput, 31},  // 10032: fan 2's inverter failed
    {"模块X-压机1变频故障", AlarmSource::DiscreteInput, 32},  // 10033: compressor 1's inverter failed
    {"模块X-压机2变频故障", AlarmSource::DiscreteInput, 33},  // 10034: compressor 2's inverter failed
    {"氟泵1变频故障", AlarmSource::DiscreteInput, 34},  // 10035: refrigerant pump 1's inverter failed
    {"氟泵2变频故障", AlarmSource::DiscreteInput, 35},  // 10036: refrigerant pump 2's inverter failed
    {"模块X-压机1受限停机", AlarmSource::DiscreteInput, 36},  // 10037: compressor 1 held stopped by a limit
    {"模块X-压机2受限停机", AlarmSource::DiscreteInput, 37},  // 10038: compressor 2 held stopped by a limit
    {"总出液温度2探头故障", AlarmSource::DiscreteInput, 38},  // 10039: probe 2 on the common liquid outlet failed
    {"低液位故障", AlarmSource::DiscreteInput, 40},  // 10041: liquid level too low
    {"总回气过热度高(制冷剂可能不足)", AlarmSource::DiscreteInput, 41},  // 10042: superheat of the common return gas too high: likely short of refrigerant
    {"进入混合模式温度太高", AlarmSource::DiscreteInput, 44},  // 10045: too warm to switch to mixed mode
    {"无制冷输出能力", AlarmSource::DiscreteInput, 45},  // 10046: the unit can deliver no cooling at all
    {"所有压机故障", AlarmSource::DiscreteInput, 46},  // 10047: every compressor is down
    {"喷淋泵1启动失败", AlarmSource::DiscreteInput, 48},  // 10049: spray pump 1 did not start
    {"喷淋泵2启动失败", AlarmSource::DiscreteInput, 49},  // 10050: spray pump 2 did not start
    {"防雷故障", AlarmSource::DiscreteInput, 50},  // 10051: surge arrester failed
    {"模块X-压机1缺油", AlarmSource::DiscreteInput, 51},  // 10052: compressor 1 low on oil
    {"模块X-压机2缺油", AlarmSource::DiscreteInput, 52},  // 10053: compressor 2 low on oil
    {"模块X-压缩机1驱动过流", AlarmSource::Reg30048Bit, 0},  // 30048 bit 0: compressor 1's drive: current too high
    {"模块X-压缩机1驱动欠压或者缺相", AlarmSource::Reg30048Bit, 1},  // 30048 bit 1: compressor 1's drive: supply too low or a phase missing
    {"模块X-压缩机1驱动过压", AlarmSource::Reg30048Bit, 2},  // 30048 bit 2: compressor 1's drive: supply too high
    {"模块X-压缩机1驱动过载", AlarmSource::Reg30048Bit, 3},  // 30048 bit 3: compressor 1's drive: overloaded
    {"模块X-压缩机1驱动过热", AlarmSource::Reg30048Bit, 4},  // 30048 bit 4: compressor 1's drive: too hot
    {"模块X-压缩机1驱动启动失败", AlarmSource::Reg30048Bit, 6},  // 30048 bit 6: compressor 1's drive could not start the compressor
    {"模块X-压缩机1驱动通讯故障", AlarmSource::Reg30048Bit, 7},  // 30048 bit 7: link to compressor 1's drive lost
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
