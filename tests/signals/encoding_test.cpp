// Each encoding at its boundaries, through the whole build: record contents in, member
// values out. Expected numbers are written out in full, so a double division (25.3) or a
// signed read (-1) shows as a failure.
#include <ostream>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include "device/zel.h"
#include "record_writer.h"

namespace {

// Writes register values into a device's record, has GenJsonData build the JSON from it and
// compares single members with numbers and texts written out by hand. Each Case holds the writes,
// the members expected and, where needed, the alarms, and runs as a test of its own with a fresh
// device. A separate test covers the pump registers, which the record holds twice.
struct Write {
    int reference;
    unsigned value;
};

// The value carries its JSON type too, and the test compares that type, so a number published as
// text or as an integer fails.
struct Expect {
    const char* member;
    Json::Value value;
};

// The alerts default to none, so rows without alarms can leave them out. The label becomes the
// test's name.
struct Case {
    const char* label;
    std::vector<Write> writes;
    std::vector<Expect> members;
    std::vector<std::pair<const char*, bool>> alerts = {};
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Case; without
// it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& row, std::ostream* out) { *out << row.label; }

class EncodingTest : public ::testing::TestWithParam<Case> {};

TEST_P(EncodingTest, BuildGivesTheExpectedMembers) {
    const Case& c = GetParam();
    // Registers a case does not write must read as zero: many rows expect an inactive flag or
    // alarm for inputs they never set.
    zel device;
    for (const Write& w : c.writes) put(device.record_, w.reference, w.value);
    device.GenJsonData();
    for (const Expect& e : c.members) {
        const Json::Value& actual = device.jsonData_[e.member];
        // Catches a missing member, which operator[] returns as null, and an integer, which
        // asDouble would quietly convert.
        EXPECT_EQ(actual.type(), e.value.type()) << e.member;
        if (e.value.isDouble()) {  // exact: the value must be the float quotient's image
            // Exact equality is meant. 253 tenths divided in single precision and widened give
            // 25.299999237060547, whereas a double division would give 25.3; a tolerance would
            // hide the difference.
            EXPECT_EQ(actual.asDouble(), e.value.asDouble()) << e.member;
        } else {
            EXPECT_EQ(actual, e.value) << e.member << ": " << actual.toStyledString();
        }
    }
    // An alarm is published twice, as a text member and as a boolean inside AlertArray, and the
    // two must agree.
    for (const auto& [name, active] : c.alerts) {
        EXPECT_EQ(device.jsonData_[name].asString(), active ? "告警" : "正常") << name;
        EXPECT_EQ(device.jsonData_["AlertArray"][name], Json::Value(active)) << name;
    }
}

// The key is the whole published name, bit list included. The list skips BIT5, and so do the
// alarms: 161 is 128 + 32 + 1, bits 7, 5 and 0, of which only 7 and 0 raise one, while the number
// itself is still published as 161.
const char* const kDriveFault1 =
    "模块X-压缩机1驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载,BIT4过热,BIT6启动失败,BIT7通讯故障)";
const char* const kDriveFault2 =
    "模块X-压缩机2驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载,BIT4过热,BIT6启动失败,BIT7通讯故障)";
// Named are bits 0 to 7, so 0xFF00 sets only unnamed bits: the member shows 65280 and all eight
// flags stay untriggered.
const char* const kReason1 =
    "模块X-压机1限制原因(BIT0电流限频,BIT1排气温度限频,BIT2盘管温度限频,BIT3吸气温度限频,BIT4板换出口温度限频,BIT5低压限频,BIT6辅助调节限频,BIT7高压限频)";
// Named are bits 0 to 5. Writing 0x0040 sets bit 6, just past the last, so the number is 64 and
// none of the six flags is triggered.
const char* const kStatus2 =
    "模块X-压机2限频状态(BIT0限频停机,BIT1强制降频每秒2hz,BIT2强制降频每秒1hz,BIT3强制降频10秒1hz,BIT4禁止升频,BIT5慢速升频)";
// Both registers have their bytes swapped: 0x3412 and 0x7856 become 0x1234 and 0x5678, together
// 0x12345678 = 305419896, and in hundredths 3054198.96. The result stays in double, as a float
// could not hold that many digits.
const char* const kEnergy = "有功总电能-选配(32位,格式2_1_4_3)";

// Makes a real number even from a whole one. Json::Value(1) would be an integer and fail the type
// comparison against a member published as a double.
Json::Value d(double value) { return Json::Value(value); }

const Case kCases[] = {
    // two-state: 0 and 1 are the pair, anything else is invalid
    {"coil_0", {{1, 0}}, {{"开关机", "关机"}}},
    {"coil_1", {{1, 1}, {2, 1}, {3, 1}}, {{"开关机", "开机"}, {"模块X-手自动使能", "自动"}, {"报警复位", "清除报警"}}},
    {"coil_2", {{1, 2}, {17, 2}}, {{"开关机", "无效值"}, {"模块X-风机继电器", "无效值"}}},
    {"coil_255", {{2, 255}, {31, 255}}, {{"模块X-手自动使能", "无效值"}, {"模块X-自然冷源电磁阀继电器", "无效值"}}},
    {"night_line_valve_is_coil_22", {{22, 1}, {21, 1}}, {{"模块X-夜路电磁阀继电器", "开启"}, {"模块X-压机2继电器", "关闭"}}},
    // enumerations past their end
    {"baud_3", {{40009, 3}}, {{"监控Modbus波特率", "9600"}}},
    {"baud_6_last", {{40009, 6}}, {{"监控Modbus波特率", "57600"}}},
    {"baud_7_past_end", {{40009, 7}}, {{"监控Modbus波特率", "无效值"}}},
    {"baud_65535", {{40009, 65535}}, {{"监控Modbus波特率", "无效值"}}},
    {"mode_2", {{30112, 2}}, {{"当前冷源模式", "自然冷模式"}}},
    {"mode_3_last", {{30112, 3}}, {{"当前冷源模式", "待机模式"}}},
    {"mode_4_past_end", {{30112, 4}}, {{"当前冷源模式", "无效值"}}},
    // numbers: unsigned, single-precision quotients
    {"number_65535", {{40010, 65535}, {30203, 65535}}, {{"监控Modbus地址", d(65535)}, {"模块X-风机运行时间", d(65535)}}},
    {"number_1", {{40010, 1}}, {{"监控Modbus地址", d(1)}}},
    {"tenths_253", {{30003, 253}}, {{"室外温度", d(25.299999237060547)}}},
    // set-points, pressures and currents: unsigned, also at and above 0x8000
    {"setpoint_tenths_65535_not_negative", {{40007, 65535}}, {{"制冷出液温度设定值", d(6553.5)}}},
    {"unsigned_tenths_at_0xFFCE",
     {{40008, 0xFFCE}, {40263, 0xFFCE}, {40264, 0xFFCE}, {30019, 0xFFCE}, {30020, 0xFFCE}, {30123, 0xFFCE},
      {30049, 0xFFCE}, {30057, 0xFFCE}, {41001, 0xFFCE}},
     {{"温度静区", d(6548.60009765625)}, {"混合模式开启温度", d(6548.60009765625)},
      {"氟泵模式开启温度", d(6548.60009765625)}, {"模块X-压机高压压力", d(6548.60009765625)},
      {"模块X-压机低压压力", d(6548.60009765625)}, {"总回气压力", d(6548.60009765625)},
      {"模块X-压缩机1驱动板电流", d(6548.60009765625)}, {"模块X-压缩机2驱动板电流", d(6548.60009765625)},
      {"A相电压-选配", d(6548.60009765625)}}},
    {"unsigned_hundredths_and_numbers_at_0xFFCE", {{30066, 0xFFCE}, {30047, 0xFFCE}},
     {{"模块X-风机运行电流", d(654.8599853515625)}, {"模块X-压缩机1转速", d(65486)}}},
    // measured temperatures and superheats: two's complement from 0x8000 on
    {"signed_tenths_0", {{30003, 0}}, {{"室外温度", d(0.0)}}},
    {"signed_tenths_1", {{30003, 1}}, {{"室外温度", d(0.10000000149011612)}}},
    {"signed_tenths_0x7FFF", {{30003, 0x7FFF}}, {{"室外温度", d(3276.699951171875)}}},
    {"signed_tenths_0x8000", {{30003, 0x8000}}, {{"室外温度", d(-3276.800048828125)}}},
    {"signed_tenths_0xFFCE", {{30003, 0xFFCE}}, {{"室外温度", d(-5.0)}}},
    {"signed_tenths_0xFFFF", {{30003, 0xFFFF}}, {{"室外温度", d(-0.10000000149011612)}}},
    {"every_temperature_and_superheat_below_zero",
     {{30003, 0xFFCE}, {30004, 0xFFCE}, {30005, 0xFFCE}, {30006, 0xFFCE}, {30007, 0xFFCE}, {30008, 0xFFCE},
      {30009, 0xFFCE}, {30011, 0xFFCE}, {30012, 0xFFCE}, {30050, 0xFFCE}, {30111, 0xFFCE}, {30113, 0xFFCE},
      {30114, 0xFFCE}, {30115, 0xFFCE}, {30116, 0xFFCE}, {30155, 0xFFCE}},
     {{"室外温度", d(-5.0)}, {"模块X-排气1温度", d(-5.0)}, {"模块X-排气2温度", d(-5.0)},
      {"模块X-吸气温度", d(-5.0)}, {"总出液温度", d(-5.0)}, {"模块X-自然冷源出温度", d(-5.0)},
      {"模块X-板换出液温度", d(-5.0)}, {"总出液温度-2", d(-5.0)}, {"总回气温度", d(-5.0)},
      {"室内温度", d(-5.0)}, {"控制目标温度", d(-5.0)}, {"模块X-排气1过热度", d(-5.0)},
      {"模块X-排气2过热度", d(-5.0)}, {"模块X-吸气过热度", d(-5.0)}, {"总回气过热度", d(-5.0)},
      {"总出液温度-1", d(-5.0)}}},
    {"hundredths_1234", {{30066, 1234}}, {{"模块X-风机运行电流", d(12.340000152587891)}}},
    {"hundredths_65535", {{41007, 65535}}, {{"有功总功率-选配", d(655.3499755859375)}}},
    {"set_points_40263_40264", {{40263, 253}, {40264, 1234}},
     {{"混合模式开启温度", d(25.299999237060547)}, {"氟泵模式开启温度", d(123.40000152587891)}}},
    {"phases_voltage_abc_current_acb", {{41001, 1}, {41002, 2}, {41003, 3}, {41004, 1}, {41005, 2}, {41006, 3}},
     {{"A相电压-选配", d(0.10000000149011612)}, {"B相电压-选配", d(0.20000000298023224)},
      {"C相电压-选配", d(0.30000001192092896)}, {"A相电流-选配", d(0.10000000149011612)},
      {"C相电流-选配", d(0.20000000298023224)}, {"B相电流-选配", d(0.30000001192092896)}}},
    {"compressor_2_speed_and_code", {{30055, 1500}, {30056, 3}},
     {{"模块X-压缩机2转速", d(1500)}, {kDriveFault2, d(3)}}},
    // energy: byte order 2-1-4-3, in double
    {"energy_12345678", {{41008, 0x3412}, {41009, 0x7856}}, {{kEnergy, d(3054198.96)}}},
    {"energy_all_ones", {{41008, 0xFFFF}, {41009, 0xFFFF}}, {{kEnergy, d(42949672.95)}}},
    {"energy_low_half_only", {{41009, 0x0100}}, {{kEnergy, d(0.01)}}},
    // alarms: any non-zero input byte; bits of 30048 but bit 5
    {"input_byte_2_is_active", {{10003, 2}, {10053, 255}}, {},
     {{"模块X-风机2故障", true}, {"模块X-压机2缺油", true}, {"模块X-风机1故障", false}}},
    {"unpublished_inputs_raise_nothing", {{10040, 1}, {10043, 1}, {10044, 1}, {10048, 1}}, {},
     {{"总出液温度2探头故障", false}, {"低液位故障", false}, {"总回气过热度高(制冷剂可能不足)", false},
      {"进入混合模式温度太高", false}, {"所有压机故障", false}, {"喷淋泵1启动失败", false}}},
    {"drive_30048_161", {{30048, 161}}, {{kDriveFault1, d(161)}},
     {{"模块X-压缩机1驱动过流", true}, {"模块X-压缩机1驱动欠压或者缺相", false}, {"模块X-压缩机1驱动过压", false},
      {"模块X-压缩机1驱动过载", false}, {"模块X-压缩机1驱动过热", false}, {"模块X-压缩机1驱动启动失败", false},
      {"模块X-压缩机1驱动通讯故障", true}}},
    // flags
    {"status_30157_0x0021", {{30157, 0x0021}},
     {{"模块X-压机1限频状态-限频停机", "触发"}, {"模块X-压机1限频状态-强制降频每秒2hz", "未触发"},
      {"模块X-压机1限频状态-强制降频每秒1hz", "未触发"}, {"模块X-压机1限频状态-强制降频10秒1hz", "未触发"},
      {"模块X-压机1限频状态-禁止升频", "未触发"}, {"模块X-压机1限频状态-慢速升频", "触发"},
      {"模块X-压机2限频状态-限频停机", "未触发"}}},
    {"reason_30206_0xFF00", {{30206, 0xFF00}},
     {{kReason1, d(65280)}, {"模块X-压机1限制原因-电流限频", "未触发"}, {"模块X-压机1限制原因-排气温度限频", "未触发"},
      {"模块X-压机1限制原因-盘管温度限频", "未触发"}, {"模块X-压机1限制原因-吸气温度限频", "未触发"},
      {"模块X-压机1限制原因-板换出口温度限频", "未触发"}, {"模块X-压机1限制原因-低压限频", "未触发"},
      {"模块X-压机1限制原因-辅助调节限频", "未触发"}, {"模块X-压机1限制原因-高压限频", "未触发"}}},
    {"reason_30207_bit_7", {{30207, 0x0080}}, {{"模块X-压机2限制原因-高压限频", "触发"}, {"模块X-压机1限制原因-高压限频", "未触发"}}},
    {"status_30158_0x0040", {{30158, 0x0040}},
     {{kStatus2, d(64)}, {"模块X-压机2限频状态-限频停机", "未触发"}, {"模块X-压机2限频状态-强制降频每秒2hz", "未触发"},
      {"模块X-压机2限频状态-强制降频每秒1hz", "未触发"}, {"模块X-压机2限频状态-强制降频10秒1hz", "未触发"},
      {"模块X-压机2限频状态-禁止升频", "未触发"}, {"模块X-压机2限频状态-慢速升频", "未触发"}}},
};

// Labels serve as test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Boundaries, EncodingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// 30086..30102 are read twice a round; the pump values are the last read's, while the
// earlier copy inside ir30066 is left alone.
TEST(PumpSignalsTest, ComeFromTheRoundsLastRead) {
    struct Pump {
        const char* name;
        int reference;
    };
    const Pump pumps[] = {{"氟泵1运行频率", 30086}, {"氟泵1运行电流", 30090}, {"氟泵2运行频率", 30098}, {"氟泵2运行电流", 30102}};
    zel device;
    for (const Pump& pump : pumps) {
        // Two bytes per register, counted from 30066: 30086 lies 40 bytes into that block and
        // 30102 lies 72.
        const std::size_t firstRead = offsetof(zel_Data_t, ir30066) + 2 * (pump.reference - 30066);
        // Written by raw offset, because put() goes by reference and reaches the later copy
        // instead. The stale 100 would be published as 1.0, so the expected 2.0 proves which copy
        // was used.
        record::put_le16(device.record_, firstRead, 100);
        put(device.record_, pump.reference, 200);  // ir30086
    }
    device.GenJsonData();
    for (const Pump& pump : pumps) EXPECT_EQ(device.jsonData_[pump.name].asDouble(), 2.0) << pump.name;
}

}  // namespace
