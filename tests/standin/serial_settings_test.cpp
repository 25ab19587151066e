// The "serial" and "modbus" settings of the master, and the line timing they imply.
#include <gtest/gtest.h>
#include <json/reader.h>
#include "host/SPModbus.h"
#include "standin/SerialSettings.h"
#include "tests/support/probe_device.h"
#include "standin/DeviceState.h"

namespace {

// Callers pass literals that must be valid JSON, because a parse failure is not reported here and
// the test goes on with whatever value results.
Json::Value json(const char* text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

TEST(SerialSettings, AreReadOverTheDefaults) {
    // The second argument is the base that the JSON is laid over, here a default-constructed one.
    // The text has no dataBits, so the 8 expected below comes from that base.
    const standin::SerialSettings line = standin::read_serial_settings(
        json(R"({"serial": {"port": "/dev/ttyS3", "baud": 19200, "parity": "E", "stopBits": 2}})"), {});
    EXPECT_EQ(line.port, "/dev/ttyS3");
    EXPECT_EQ(line.baud, 19200);
    EXPECT_EQ(line.parity, PARITY_EVEN);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.stopBits, 2);
    EXPECT_FALSE(line.rs485.enabled);
    // Now the base is the result above. The serial object is present but names only rs485, so each
    // key it leaves out must keep the base's value and not fall back to a default.
    const standin::SerialSettings rs485 = standin::read_serial_settings(
        json(R"({"serial": {"rs485": {"enabled": true, "rtsOnSend": false, "rtsAfterSend": true,
                                      "delayBeforeSendMs": 3, "delayAfterSendMs": 100}}})"), line);
    EXPECT_TRUE(rs485.rs485.enabled);
    EXPECT_FALSE(rs485.rs485.rtsOnSend);
    EXPECT_TRUE(rs485.rs485.rtsAfterSend);
    EXPECT_EQ(rs485.rs485.delayBeforeSendMs, 3);
    EXPECT_EQ(rs485.rs485.delayAfterSendMs, 100);
    EXPECT_EQ(rs485.baud, 19200);  // the rest as it was
    // With no serial section at all, the base has to come back unchanged.
    const standin::SerialSettings untouched = standin::read_serial_settings(json(R"({"modbus": {}})"), line);
    EXPECT_EQ(untouched.port, "/dev/ttyS3");
    EXPECT_EQ(untouched.baud, 19200);
}

TEST(SerialSettings, BadValuesAreRefusedWithTheirKey) {
    // Each row holds one bad value. The message is only the beginning of the expected text, so the
    // baud row need not list each rate. The "stopbits" and "rtsOnsend" rows differ from real keys
    // by case alone: a misspelt key must be refused, not silently ignored.
    const struct {
        const char* settings;
        const char* message;
    } cases[] = {
        {R"({"serial": 9600})", "serial must be an object"},
        {R"({"serial": {"port": ""}})", "serial.port must be a non-empty string"},
        {R"({"serial": {"port": 5}})", "serial.port must be a non-empty string"},
        {R"({"serial": {"baud": 9601}})", "serial.baud must be one of 1200, 2400"},
        {R"({"serial": {"baud": "9600"}})", "serial.baud must be an integer"},
        {R"({"serial": {"parity": "M"}})", "serial.parity must be \"N\", \"E\" or \"O\", not \"M\""},
        {R"({"serial": {"parity": 0}})", "serial.parity must be"},
        {R"({"serial": {"dataBits": 7}})", "serial.dataBits must be 8"},
        {R"({"serial": {"stopBits": 0}})", "serial.stopBits must be 1 or 2"},
        {R"({"serial": {"stopbits": 2}})", "serial: unknown key \"stopbits\""},
        {R"({"serial": {"rs485": true}})", "serial.rs485 must be an object"},
        {R"({"serial": {"rs485": {"enabled": 1}}})", "serial.rs485.enabled must be true or false, not 1"},
        {R"({"serial": {"rs485": {"delayBeforeSendMs": 101}}})",
         "serial.rs485.delayBeforeSendMs must be an integer from 0 to 100, not 101"},
        {R"({"serial": {"rs485": {"rtsOnsend": false}}})", "serial.rs485: unknown key \"rtsOnsend\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        try {
            standin::read_serial_settings(json(c.settings), {});
            // Reached only if nothing was thrown. It records the failure without leaving the loop,
            // so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the text begins with the expected message.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST(SerialSettings, ParityIsNamedByLetterOrWord) {
    for (const char* text : {"N", "n", "none"}) EXPECT_EQ(standin::parse_parity(text), PARITY_NONE);
    for (const char* text : {"E", "e", "even"}) EXPECT_EQ(standin::parse_parity(text), PARITY_EVEN);
    for (const char* text : {"O", "o", "odd"}) EXPECT_EQ(standin::parse_parity(text), PARITY_ODD);
    EXPECT_THROW(standin::parse_parity("space"), std::invalid_argument);
}

// A device untouched by settings runs with the defaults the settings table names: 9600 baud,
// 500 ms, one retry. The host's device class states its baud rate itself (the plug-in builds
// against it alone), so this ties the two together.
TEST(SerialSettings, AFreshDeviceHasTheTablesDefaults) {
    // InitSetting is not called on this device, so the values below are the ones it was
    // constructed with.
    const test::ProbeDevice fresh(1);
    EXPECT_EQ(fresh.baudRate_, 9600);
    EXPECT_EQ(standin::line_settings(fresh).baud, 9600);
    EXPECT_EQ(standin::master(fresh).responseTimeoutMs, 500);
    EXPECT_EQ(standin::master(fresh).retries, 1);
    EXPECT_EQ(standin::SerialSettings{}.baud, 9600);
    // Returns a std::string so that the comparisons below are by content. A changed default has to
    // be changed in the table and in the code that holds the number, or one of these checks fails.
    const auto shown = [](const char* section, const char* key) {
        return std::string(standin::settings::row(section, key).defaultText);
    };
    EXPECT_EQ(shown("serial", "baud"), "9600");
    EXPECT_EQ(shown("modbus", "timeoutMs"), "500");
    EXPECT_EQ(shown("modbus", "retries"), "1");
}

TEST(SerialSettings, MasterTakesAllOrNothing) {
    test::ProbeDevice master(1);
    // These values differ from the defaults, so the final checks would catch a refused call that
    // reset the device as well as one that was partly applied.
    master.InitSetting(json(R"({"serial": {"baud": 38400, "parity": "O", "stopBits": 2},
                               "modbus": {"slave": 9, "timeoutMs": 150, "retries": 0}})"));
    EXPECT_EQ(master.baudRate_, 38400);
    EXPECT_EQ(standin::state(master).parity, PARITY_ODD);
    EXPECT_EQ(standin::state(master).stopBits, 2);
    EXPECT_EQ(master.slaveAddress_, 9);
    EXPECT_EQ(standin::master(master).responseTimeoutMs, 150);
    EXPECT_EQ(standin::master(master).retries, 0);
    // One bad key: nothing of the call is taken.
    EXPECT_THROW(master.InitSetting(json(R"({"serial": {"baud": 4800}, "modbus": {"retries": 11}})")),
                 std::invalid_argument);
    // The reverse of the call before: there serial was good and modbus bad, here slave 2 is good
    // and stopBits bad. Neither section may be stored until both have been checked.
    EXPECT_THROW(master.InitSetting(json(R"({"serial": {"stopBits": 3}, "modbus": {"slave": 2}})")),
                 std::invalid_argument);
    // The same rule within one section: an unknown key also discards the valid slave beside it.
    EXPECT_THROW(master.InitSetting(json(R"({"modbus": {"slave": 2, "timeout": 100}})")), std::invalid_argument);
    EXPECT_EQ(master.baudRate_, 38400);
    EXPECT_EQ(master.slaveAddress_, 9);
    EXPECT_EQ(standin::master(master).retries, 0);
}

TEST(LineTiming, FollowsTheCharacterFormat) {
    const struct {
        int baud;
        EnumParity parity;
        int stopBits;
        // Microseconds, each rounded up once from the whole bit count. At 9600 with 10 bits, a
        // character is 1041.67, so 1042; the gap is 35 bits, 3645.83, so 3646; eight bytes are 80
        // bits, 8333.33, so 8334. Multiplying the rounded character time would give 8336 instead.
        std::int64_t charUs, gapUs, eightBytesUs;
    } rows[] = {
        {9600, PARITY_NONE, 1, 1042, 3646, 8334},     // 10 bits a character
        {9600, PARITY_EVEN, 1, 1146, 4011, 9167},     // 11 with the parity bit
        {1200, PARITY_NONE, 2, 9167, 32084, 73334},   // 11 with two stop bits
        {19200, PARITY_NONE, 1, 521, 1823, 4167},     // the last rate with 3.5 characters
        {38400, PARITY_NONE, 1, 261, 1750, 2084},     // fixed gap above 19200
        {115200, PARITY_ODD, 1, 96, 1750, 764},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.baud);
        standin::SerialSettings line;
        line.baud = row.baud;
        line.parity = row.parity;
        line.stopBits = row.stopBits;
        EXPECT_EQ(standin::char_time_us(line), row.charUs);
        // At 38400, 3.5 characters would last only 912, but 1750 is expected.
        EXPECT_EQ(standin::inter_frame_gap_us(line), row.gapUs);
        EXPECT_EQ(standin::transmission_time_us(line, 8), row.eightBytesUs);
    }
}

}  // namespace
