// Every published signal pinned to a value written out by hand from the unit's register
// list: one record with a value in every published source, one build, and each member
// compared with the value a reader of that list computes (a scale of 1/10 or 1/100 in
// single precision, a text of its list, a bit of its word). The values are all different,
// many above 32767 and none a multiple of 100, so a wrong scale, a sign taken or lost, a
// swapped source or a wrong text shows as that signal's failure. The measured temperatures
// and superheats are signed tenths (docs/behaviour.md): from 0x8000 on they are below zero;
// every other register is unsigned.
#include <map>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "device/zel.h"
#include "record/record_map.h"
#include "record_writer.h"
#include "snapshot_fixture.h"

namespace {

struct Row {
    const char* name;
    const char* source;  // as snapshot_names.txt writes it: "00001", "10003", "30157.2"
    unsigned raw;        // the coil, input or register value (the whole word for a bit)
    Json::Value expected;
};

Json::Value d(double value) { return Json::Value(value); }

// Inputs: the odd ones active with a byte other than 1 where they can be, the even ones
// not. Words with bits: 30048 = 0x00B5 (bits 0 2 4 5 7), 30157 = 0x8015 (0 2 4 and 15),
// 30158 = 0x002A (1 3 5), 30206 = 0xC055 (0 2 4 6, 14 15), 30207 = 0x00AA (1 3 5 7).
// Energy: 41008 = 0xCDAB and 41009 = 0x3412 are the count 0xABCD1234 = 2882343476.
const Row kRows[] = {
    {"开关机", "00001", 1, "开机"},
    {"模块X-手自动使能", "00002", 1, "自动"},
    {"报警复位", "00003", 1, "清除报警"},
    {"模块X-风机继电器", "00017", 1, "开启"},
    {"模块X-压机1继电器", "00018", 1, "开启"},
    {"模块X-压机2继电器", "00019", 1, "开启"},
    {"模块X-夜路电磁阀继电器", "00022", 1, "开启"},
    {"氟泵1继电器", "00023", 1, "开启"},
    {"氟泵2继电器", "00024", 1, "开启"},
    {"喷淋电磁阀继电器", "00029", 1, "开启"},
    {"模块X-板换电磁阀继电器", "00030", 1, "开启"},
    {"模块X-自然冷源电磁阀继电器", "00031", 1, "开启"},
    {"模块X-通用报警", "10001", 1, "告警"},
    {"模块X-风机1故障", "10002", 0, "正常"},
    {"模块X-风机2故障", "10003", 3, "告警"},
    {"模块X-压机1高压故障", "10004", 0, "正常"},
    {"模块X-压机1低压故障", "10005", 5, "告警"},
    {"模块X-压机2高压故障", "10006", 0, "正常"},
    {"模块X-压机2低压故障", "10007", 7, "告警"},
    {"模块X-相序报警", "10008", 0, "正常"},
    {"氟泵1故障", "10009", 9, "告警"},
    {"氟泵2故障", "10010", 0, "正常"},
    {"模块X-漏水报警", "10011", 11, "告警"},
    {"模块X-火警", "10012", 0, "正常"},
    {"模块X-压机高压传感器探头故障", "10013", 13, "告警"},
    {"模块X-压机低压传感器探头故障", "10014", 0, "正常"},
    {"模块X-排气1温度探头故障", "10015", 15, "告警"},
    {"模块X-排气2温度探头故障", "10016", 0, "正常"},
    {"模块X-吸气温度探头故障", "10017", 17, "告警"},
    {"总出液温度1探头故障", "10018", 0, "正常"},
    {"模块X-自然冷源出液温度探头故障", "10019", 19, "告警"},
    {"环境温度1探头故障", "10020", 0, "正常"},
    {"模块X-压机1排气保护", "10021", 21, "告警"},
    {"模块X-压机2排气保护", "10022", 0, "正常"},
    {"模块X-风机1变频通讯故障", "10023", 23, "告警"},
    {"模块X-风机2变频通讯故障", "10024", 0, "正常"},
    {"模块X-压机1变频通讯故障", "10025", 25, "告警"},
    {"模块X-压机2变频通讯故障", "10026", 0, "正常"},
    {"氟泵1变频通讯故障", "10027", 27, "告警"},
    {"氟泵2变频通讯故障", "10028", 0, "正常"},
    {"氟泵1启动失败", "10029", 29, "告警"},
    {"氟泵2启动失败", "10030", 0, "正常"},
    {"模块X-风机1变频故障", "10031", 31, "告警"},
    {"模块X-风机2变频故障", "10032", 0, "正常"},
    {"模块X-压机1变频故障", "10033", 33, "告警"},
    {"模块X-压机2变频故障", "10034", 0, "正常"},
    {"氟泵1变频故障", "10035", 35, "告警"},
    {"氟泵2变频故障", "10036", 0, "正常"},
    {"模块X-压机1受限停机", "10037", 37, "告警"},
    {"模块X-压机2受限停机", "10038", 0, "正常"},
    {"总出液温度2探头故障", "10039", 39, "告警"},
    {"低液位故障", "10041", 41, "告警"},
    {"总回气过热度高(制冷剂可能不足)", "10042", 0, "正常"},
    {"进入混合模式温度太高", "10045", 45, "告警"},
    {"无制冷输出能力", "10046", 0, "正常"},
    {"所有压机故障", "10047", 47, "告警"},
    {"喷淋泵1启动失败", "10049", 49, "告警"},
    {"喷淋泵2启动失败", "10050", 0, "正常"},
    {"防雷故障", "10051", 51, "告警"},
    {"模块X-压机1缺油", "10052", 0, "正常"},
    {"模块X-压机2缺油", "10053", 53, "告警"},
    {"模块X-压缩机1驱动过流", "30048.0", 0x00B5, "告警"},
    {"模块X-压缩机1驱动欠压或者缺相", "30048.1", 0x00B5, "正常"},
    {"模块X-压缩机1驱动过压", "30048.2", 0x00B5, "告警"},
    {"模块X-压缩机1驱动过载", "30048.3", 0x00B5, "正常"},
    {"模块X-压缩机1驱动过热", "30048.4", 0x00B5, "告警"},
    {"模块X-压缩机1驱动启动失败", "30048.6", 0x00B5, "正常"},
    {"模块X-压缩机1驱动通讯故障", "30048.7", 0x00B5, "告警"},
    {"制冷出液温度设定值", "40007", 9659, d(965.9000244140625)},
    {"温度静区", "40008", 18318, d(1831.800048828125)},
    {"监控Modbus波特率", "40009", 4, "19200"},
    {"监控Modbus地址", "40010", 26977, d(26977)},
    {"混合模式开启温度", "40263", 35636, d(3563.60009765625)},
    {"氟泵模式开启温度", "40264", 44295, d(4429.5)},
    {"A相电压-选配", "41001", 52954, d(5295.39990234375)},
    {"B相电压-选配", "41002", 61613, d(6161.2998046875)},
    {"C相电压-选配", "41003", 4736, d(473.60000610351562)},
    {"A相电流-选配", "41004", 13395, d(1339.5)},
    {"C相电流-选配", "41005", 22054, d(2205.39990234375)},
    {"B相电流-选配", "41006", 30713, d(3071.300048828125)},
    {"有功总功率-选配", "41007", 39372, d(393.72000122070312)},
    {"有功总电能-选配(32位,格式2_1_4_3)", "41008", 0xCDAB, d(28823434.76)},
    {"模块X-EEV-1输出", "42001", 48031, d(48031)},
    {"模块X-EEV-2输出", "42002", 56690, d(56690)},
    {"模块X-室外EC-1风机输出", "42009", 65349, d(65349)},
    {"模块X-自然冷源进阀输出", "42010", 8472, d(8472)},
    {"模块X-压机进液阀输出", "42012", 17131, d(17131)},
    {"模块X-室外EC-2风机输出", "42014", 25790, d(25790)},
    {"室外温度", "30003", 34449, d(-3108.699951171875)},
    {"模块X-排气1温度", "30004", 43108, d(-2242.800048828125)},
    {"模块X-排气2温度", "30005", 51767, d(-1376.9000244140625)},
    {"模块X-吸气温度", "30006", 60426, d(-511)},
    {"总出液温度", "30007", 3549, d(354.89999389648438)},
    {"模块X-自然冷源出温度", "30008", 12208, d(1220.800048828125)},
    {"模块X-板换出液温度", "30009", 20867, d(2086.699951171875)},
    {"总出液温度-2", "30011", 29526, d(2952.60009765625)},
    {"总回气温度", "30012", 38185, d(-2735.10009765625)},
    {"模块X-压机高压压力", "30019", 46844, d(4684.39990234375)},
    {"模块X-压机低压压力", "30020", 55503, d(5550.2998046875)},
    {"模块X-EEV_1当前开度", "30031", 64162, d(64162)},
    {"模块X-EEV_2当前开度", "30032", 7285, d(7285)},
    {"模块X-压缩机1转速", "30047", 15944, d(15944)},
    {"模块X-压缩机1驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载,BIT4过热,BIT6启动失败,BIT7通讯故障)", "30048", 0x00B5, d(181)},
    {"模块X-压缩机1驱动板电流", "30049", 24603, d(2460.300048828125)},
    {"室内温度", "30050", 33262, d(-3227.39990234375)},
    {"模块X-压缩机2转速", "30055", 41921, d(41921)},
    {"模块X-压缩机2驱动故障编码(BIT0过流,BIT1欠压或者缺相,BIT2过压,BIT3过载,BIT4过热,BIT6启动失败,BIT7通讯故障)", "30056", 50580, d(50580)},
    {"模块X-压缩机2驱动板电流", "30057", 59239, d(5923.89990234375)},
    {"模块X-风机运行电流", "30066", 2362, d(23.620000839233398)},
    {"当前PID", "30110", 11021, d(11021)},
    {"控制目标温度", "30111", 19680, d(1968)},
    {"当前冷源模式", "30112", 1, "混合模式"},
    {"模块X-排气1过热度", "30113", 28339, d(2833.89990234375)},
    {"模块X-排气2过热度", "30114", 36998, d(-2853.800048828125)},
    {"模块X-吸气过热度", "30115", 45657, d(-1987.9000244140625)},
    {"总回气过热度", "30116", 54316, d(-1122)},
    {"总回气压力", "30123", 62975, d(6297.5)},
    {"总出液温度-1", "30155", 6098, d(609.79998779296875)},
    {"模块X-压机1限频状态(BIT0限频停机,BIT1强制降频每秒2hz,BIT2强制降频每秒1hz,BIT3强制降频10秒1hz,BIT4禁止升频,BIT5慢速升频)", "30157", 0x8015, d(32789)},
    {"模块X-压机2限频状态(BIT0限频停机,BIT1强制降频每秒2hz,BIT2强制降频每秒1hz,BIT3强制降频10秒1hz,BIT4禁止升频,BIT5慢速升频)", "30158", 0x002A, d(42)},
    {"模块X-风机运行时间", "30203", 14757, d(14757)},
    {"模块X-压机1限制原因(BIT0电流限频,BIT1排气温度限频,BIT2盘管温度限频,BIT3吸气温度限频,BIT4板换出口温度限频,BIT5低压限频,BIT6辅助调节限频,BIT7高压限频)", "30206", 0xC055, d(49237)},
    {"模块X-压机2限制原因(BIT0电流限频,BIT1排气温度限频,BIT2盘管温度限频,BIT3吸气温度限频,BIT4板换出口温度限频,BIT5低压限频,BIT6辅助调节限频,BIT7高压限频)", "30207", 0x00AA, d(170)},
    {"氟泵1运行频率", "30086", 23416, d(234.16000366210938)},
    {"氟泵1运行电流", "30090", 32075, d(320.75)},
    {"氟泵2运行频率", "30098", 40734, d(407.33999633789062)},
    {"氟泵2运行电流", "30102", 49393, d(493.92999267578125)},
    {"模块X-压机1限频状态-限频停机", "30157.0", 0x8015, "触发"},
    {"模块X-压机1限频状态-强制降频每秒2hz", "30157.1", 0x8015, "未触发"},
    {"模块X-压机1限频状态-强制降频每秒1hz", "30157.2", 0x8015, "触发"},
    {"模块X-压机1限频状态-强制降频10秒1hz", "30157.3", 0x8015, "未触发"},
    {"模块X-压机1限频状态-禁止升频", "30157.4", 0x8015, "触发"},
    {"模块X-压机1限频状态-慢速升频", "30157.5", 0x8015, "未触发"},
    {"模块X-压机2限频状态-限频停机", "30158.0", 0x002A, "未触发"},
    {"模块X-压机2限频状态-强制降频每秒2hz", "30158.1", 0x002A, "触发"},
    {"模块X-压机2限频状态-强制降频每秒1hz", "30158.2", 0x002A, "未触发"},
    {"模块X-压机2限频状态-强制降频10秒1hz", "30158.3", 0x002A, "触发"},
    {"模块X-压机2限频状态-禁止升频", "30158.4", 0x002A, "未触发"},
    {"模块X-压机2限频状态-慢速升频", "30158.5", 0x002A, "触发"},
    {"模块X-压机1限制原因-电流限频", "30206.0", 0xC055, "触发"},
    {"模块X-压机1限制原因-排气温度限频", "30206.1", 0xC055, "未触发"},
    {"模块X-压机1限制原因-盘管温度限频", "30206.2", 0xC055, "触发"},
    {"模块X-压机1限制原因-吸气温度限频", "30206.3", 0xC055, "未触发"},
    {"模块X-压机1限制原因-板换出口温度限频", "30206.4", 0xC055, "触发"},
    {"模块X-压机1限制原因-低压限频", "30206.5", 0xC055, "未触发"},
    {"模块X-压机1限制原因-辅助调节限频", "30206.6", 0xC055, "触发"},
    {"模块X-压机1限制原因-高压限频", "30206.7", 0xC055, "未触发"},
    {"模块X-压机2限制原因-电流限频", "30207.0", 0x00AA, "未触发"},
    {"模块X-压机2限制原因-排气温度限频", "30207.1", 0x00AA, "触发"},
    {"模块X-压机2限制原因-盘管温度限频", "30207.2", 0x00AA, "未触发"},
    {"模块X-压机2限制原因-吸气温度限频", "30207.3", 0x00AA, "触发"},
    {"模块X-压机2限制原因-板换出口温度限频", "30207.4", 0x00AA, "未触发"},
    {"模块X-压机2限制原因-低压限频", "30207.5", 0x00AA, "触发"},
    {"模块X-压机2限制原因-辅助调节限频", "30207.6", 0x00AA, "未触发"},
    {"模块X-压机2限制原因-高压限频", "30207.7", 0x00AA, "触发"},
};

constexpr unsigned kEnergyLow = 0x3412;  // register 41009
// The stamp bytes 2026, 12, 21, 18:05:52 and its text.
const std::uint8_t kStamp[7] = {0xEA, 0x07, 12, 21, 18, 5, 52};
const char* const kStampText = "2026-12-21 18:5:52";

int reference_of(const Row& row) { return std::stoi(std::string(row.source).substr(0, 5)); }

zel_Data_t the_record() {
    zel_Data_t record{};
    std::map<int, unsigned> written;
    for (const Row& row : kRows) {
        const int reference = reference_of(row);
        const auto [at, fresh] = written.emplace(reference, row.raw);
        // Rows of one word must agree on its value, or the table contradicts itself.
        if (!fresh && at->second != row.raw) throw std::logic_error(std::string("two values for ") + row.source);
        put(record, reference, row.raw);
    }
    put(record, 41009, kEnergyLow);
    for (int i = 0; i < 7; ++i) record_writer::bytes(record)[record_writer::kStampOffset + i] = kStamp[i];
    return record;
}

// The table holds every signal of the documented list once, at its documented source.
TEST(EverySignalTest, TableCoversTheDocumentedSignals) {
    const snapshot_fixture::Fixture& fixture = snapshot_fixture::load();
    std::map<std::string, std::string> documented;
    for (const snapshot_fixture::Member& m : fixture.members)
        if (m.source != "-") documented[m.name] = m.source;
    std::map<std::string, std::string> tabled;
    for (const Row& row : kRows) EXPECT_TRUE(tabled.emplace(row.name, row.source).second) << "twice: " << row.name;
    EXPECT_EQ(tabled, documented);
    EXPECT_EQ(std::size(kRows), 155u);
}

TEST(EverySignalTest, EachSignalPublishesItsValue) {
    zel device;
    device.record_ = the_record();
    device.GenJsonData();
    const std::set<std::string> alerts(snapshot_fixture::load().alerts.begin(), snapshot_fixture::load().alerts.end());
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.name) + " at " + row.source);
        const Json::Value& actual = device.jsonData_[row.name];
        ASSERT_EQ(actual.type(), row.expected.type()) << actual.toStyledString();
        if (row.expected.isDouble()) {
            // Exact: the double image of the single-precision quotient, not a near value.
            EXPECT_EQ(actual.asDouble(), row.expected.asDouble());
        } else {
            EXPECT_EQ(actual, row.expected);
        }
        if (alerts.count(row.name) != 0) {
            EXPECT_EQ(device.jsonData_["AlertArray"][row.name], Json::Value(row.expected == "告警"));
        }
    }
    EXPECT_EQ(device.jsonData_["更新时间"], Json::Value(kStampText));
}

// The code's record map against the documented layout, reference by reference.
TEST(EverySignalTest, RecordMapIsTheDocumentedLayout) {
    int checked = 0;
    for (const record_writer::Block& block : record_writer::kBlocks)
        for (int reference = block.first; reference <= block.last; ++reference) {
            EXPECT_EQ(record::offset_of(reference), static_cast<int>(record_writer::offset_of(reference))) << reference;
            ++checked;
        }
    EXPECT_EQ(checked, 31 + 53 + 4 + 2 + 9 + 14 + 18 + 27 + 17 + 58 + 4 + 5);
    for (int outside : {0, 32, 10000, 10054, 30002, 30021, 30124, 40011, 42015})
        EXPECT_EQ(record::offset_of(outside), -1) << outside;
}

}  // namespace
