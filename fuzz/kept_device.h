#pragma once
// A device of the configuring targets (settings, map file) made and set up once, its
// snapshot built, and put back after every input: a new device per input (its first
// snapshot build into an empty object, its destruction) took most of an input's time.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "config/threshold_types.h"
#include "control/write_exchange.h"
#include "fuzz/fuzz_device.h"
#include "host/EnumParity.h"
#include "host/rule_value.h"
#include "standin/ModbusCounters.h"

class zel;

namespace fuzz {

// The calendar clock of the kept devices and of those they are compared with: always the
// same second, so that every round completion with the set-up record leaves that record
// and its snapshot exactly as set-up left them.
std::time_t fixed_clock(std::time_t* out);

// Everything that settings, the map file loader and a round completion's checks can
// change in a device and in the stand-in's state of it, by value.
struct DeviceMembers {
    // Configuration that settings and the map file fill.
    int mode = 0;
    std::map<std::string, std::string> thresholdSignalIdMap, thresholdSignalNameMap, alarmSignalIdMap;
    config::ThresholdMap upThresholdMap, up2ThresholdMap, lowThresholdMap, low2ThresholdMap;
    std::map<std::string, std::pair<std::string, std::string>> aiSignalIdMap;
    std::map<std::string, int> signalLevelMap;
    std::map<std::string, float> signalValueMap;
    // The round and its checks.
    std::vector<std::uint8_t> record;
    bool dataReady = false;
    boost::posix_time::ptime lastUpdate, snapshotTime;
    std::uint64_t recordRound = 0, snapshotRound = 0;
    std::vector<rule_value> ruleValues;
    std::uint8_t roundCheckFlag = 0;
    std::uint16_t alarmSeq = 0;
    std::map<std::string, SMDVDevice::BAOSetting> aoReportSettings;
    // Identity, master and line.
    std::uint32_t dataId = 0;
    std::string deviceType;
    bool useControllerDb = false;
    int requestTag = 0;
    std::uint8_t slaveAddress = 0;
    int baudRate = 0;
    control::WriteExchange write;
    // The stand-in's state of the device.
    bool journalEnabled = false;
    std::size_t journalCalls = 0;
    bool batchCheckResult = false;
    int ioControlResult = 0;
    unsigned int sendSpCount = 0, historyCount = 0, resetCount = 0;
    bool processing = false;
    EnumParity parity = PARITY_NONE;
    int dataBits = 0, stopBits = 0;
    int responseTimeoutMs = 0, retries = 0;
    standin::ModbusCounters counters;
};

DeviceMembers members_of(const zel& device);

class KeptDevice {
public:
    // Made as the host makes it, Init with dataId, InitSetting with {} (no map file may be
    // in ./ini/ then), and a round completed with record (the snapshot built from it).
    KeptDevice(unsigned int dataId, const std::vector<std::uint8_t>& record);

    zel& device() { return *device_; }
    const std::vector<std::uint8_t>& record() const { return record_; }

    // Puts back what an input changed, by assignment of the set-up values. The snapshot
    // needs no more than the names that the check pass looked up and left behind as null
    // members (the record is the set-up record again, and so are its values).
    void restore();
    // The device after restore() equals one freshly set up the same way: every member
    // above (maps entry by entry), the record, the snapshot text (command 801), the
    // master's state, the link. No map file may be in ./ini/ then.
    void check_restored();

private:
    void set_up(zel& device);

    unsigned int dataId_;
    std::vector<std::uint8_t> record_;
    Link link_;
    std::unique_ptr<SMDSPDevice> owner_;
    zel* device_ = nullptr;
    DeviceMembers saved_;
    std::set<std::string> snapshotNames_;  // the set-up snapshot's member names
};

// Puts the device back when an input is done, however it ends; under thorough() it then
// checks the device against one freshly set up.
struct RestoreAtEnd {
    KeptDevice& kept;
    ~RestoreAtEnd() {
        kept.restore();
        if (thorough()) kept.check_restored();
    }
};

}  // namespace fuzz
