#pragma once
// The names in this file and in zel.h that do not follow our own style are the host's:
// its framework names the template UniDataDevice, the operations it calls (GenJsonData,
// RunCheckThreshold, RoundDone, InitSetting, LoadFromCache, process_payload ...), and the
// members it and its tools read by name (b_mode_, jsonData_, jsonMutex_, the maps
// alarmSignalIdMap_, aiSignalIdMap_, the four threshold maps, thresholdSignalIdMap_ and
// thresholdSignalNameMap_). They keep the host's spelling; the numbers it gives a meaning
// to are named in host_contract.h.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>
#include "alarms/ao_report.h"
#include "alarms/check_id.h"
#include "alarms/threshold_state.h"
#include "config/settings.h"
#include "config/threshold_types.h"
#include "texts/host_lines.h"
#include "device/host_contract.h"
#include "device/local_time.h"
#include "record/byte_order.h"
#include "host/get_ttime.h"
#include "signals/snapshot.h"

// What every polled device of the framework does the same way, whatever its unit: close a
// round (stamp, hand the record over, store history, restore from the cache), run the
// checks that follow it, and take the settings in. Record is the packed record and must
// end in a byte field updateTime; Master is the Modbus master; DataIdV names the record
// to the host. The data id inside the record is the device's to write, not ours.
template <class Record, class Master, unsigned int DataIdV>
class UniDataDevice : public Master {
public:
    using ThresholdMap = config::ThresholdMap;

    UniDataDevice() : record_() {}
    ~UniDataDevice() override = default;

    using Master::LoadFromCache;
    int LoadFromCache(const unsigned char* data, int length) override;
    void RoundDone() override;
    int InitSetting(const Json::Value& settings) override;

    virtual void RunCheckThreshold() {}
    virtual void GenJsonData() {}

    // Mode 5: one hysteresis check per entry whose signal is a number in the snapshot;
    // the entry keeps its alarm state. Called with jsonMutex_ held.
    void CheckSignalThresholdMap(ThresholdMap& map, bool upper);
    // Mode 1: reports the value to the host when a trigger of the key's report settings
    // fires (settings copied from fallbackKey the first time). True when it reported.
    bool CheckAOReport(const std::string& fallbackKey, const std::string& key, float value);

    Record record_;
    int b_mode_ = config::kModeAlarmSignalMap;
    std::map<std::string, std::string> thresholdSignalIdMap_;
    std::map<std::string, std::string> thresholdSignalNameMap_;
    config::SharedAlarmSignalIdMap alarmSignalIdMap_;
    ThresholdMap upThresholdMap_;
    ThresholdMap up2ThresholdMap_;
    ThresholdMap lowThresholdMap_;
    ThresholdMap low2ThresholdMap_;
    boost::posix_time::ptime snapshotTime_;  // not-a-date-time until the first build
    std::mutex jsonMutex_;
    Json::Value jsonData_;
    config::SharedAiSignalIdMap aiSignalIdMap_;

    // The calendar clock of round times and value queries; std::time unless set otherwise.
    device::Clock clock_ = &std::time;

    // Counts the records that rounds and cache restores completed; snapshotRound_ is the
    // count the snapshot was built from. Two rounds in one second share their time stamp,
    // so the stamp alone cannot tell the second round's record from the first's. Both are
    // read and written under jsonMutex_.
    std::uint64_t recordRound_ = 0;
    std::uint64_t snapshotRound_ = 0;

    // Where the check pass finds the snapshot's members, and the values it read there, one
    // per aiSignalIdMap_ entry in its order (none: no check id, or not a number); under
    // jsonMutex_.
    signals::SnapshotMembers snapshotMembers_;
    std::vector<std::optional<float>> aiValues_;

protected:
    // The round's check pass, by configuration mode: the snapshot is rebuilt first, then
    // read under jsonMutex_ (never held across GenJsonData, which takes it itself).
    void RunCheckPass();

    unsigned char* record_bytes() { return reinterpret_cast<unsigned char*>(&record_); }
};

template <class Record, class Master, unsigned int DataIdV>
int UniDataDevice<Record, Master, DataIdV>::LoadFromCache(const unsigned char* data, int length) {
    if (data == nullptr || length != static_cast<int>(sizeof(Record))) return device::kCacheRefused;
    std::memcpy(record_bytes(), data, sizeof(Record));
    this->dataReady_ = true;
    this->RoundDone();
    return device::kCacheTaken;
}

template <class Record, class Master, unsigned int DataIdV>
void UniDataDevice<Record, Master, DataIdV>::RoundDone() {
    this->dataReady_ = true;
    const boost::posix_time::ptime now = device::local_time_now(clock_);
    const ttime stamp = get_ttime(now);
    {
        // A snapshot build on a command thread compares lastUpdate_ and reads the stamp
        // under this lock: the round time must never be seen half written.
        std::lock_guard<std::mutex> lock(jsonMutex_);
        this->lastUpdate_ = now;
        ++recordRound_;
        unsigned char* time = record_.updateTime;
        record::put_le16(time, stamp.year);
        time[2] = stamp.month;
        time[3] = stamp.day;
        time[4] = stamp.hour;
        time[5] = stamp.minute;
        time[6] = stamp.second;
    }

    this->SendSP(static_cast<int>(DataIdV), record_bytes(), sizeof(Record), false);
    this->Reset();
    this->roundCheckFlag_ = 0;
    this->alarmSeq_ = device::kFirstReportSequence;
    // Whatever the checks raise, the round still hands over the batch they filled, stores
    // its history and empties the batch: a check that fails every round must not stop
    // alarms and history for good, nor grow the batch a round at a time. The error still
    // reaches the caller, after that.
    std::exception_ptr checkError;
    try {
        this->RunCheckThreshold();
        RunCheckPass();
    } catch (...) {
        checkError = std::current_exception();
    }
    texts::host_lines::rule_value_count(this->ruleValues_.size());
    if (this->DoBatchCheckThreshold(this->ruleValues_)) this->roundCheckFlag_ |= device::kBatchCheckRaised;
    this->SaveDeviceHistory(record_bytes(), sizeof(Record));
    this->ruleValues_.clear();
    if (checkError) std::rethrow_exception(checkError);
}

template <class Record, class Master, unsigned int DataIdV>
void UniDataDevice<Record, Master, DataIdV>::RunCheckPass() {
    if (b_mode_ == config::kModeAlarmSignalMap) {
        GenJsonData();
        std::lock_guard<std::mutex> lock(jsonMutex_);
        // The snapshot's own members found by one walk, as the object holds them now (the
        // host may have changed it since the build); the rest by name. Every value is read
        // before the first report: what the walk found holds only while nobody changes the
        // object, and the reports are calls into the host.
        snapshotMembers_.take(jsonData_);
        aiValues_.clear();  // keeps its room: a steady round allocates nothing
        for (const auto& [name, ids] : aiSignalIdMap_) {
            // An id without positions 3 and 8 has no check id: its name is not even looked up.
            if (!alarms::has_check_id(ids.first)) {
                aiValues_.emplace_back();
                continue;
            }
            const Json::Value* known = snapshotMembers_.find(name);
            const Json::Value& member = known != nullptr ? *known : jsonData_[name];  // an unknown name stays behind as null
            // Text (a state, an alarm) has no value to check: the map file loader named such
            // entries; the numbers beside them are checked all the same.
            aiValues_.push_back(member.isNumeric() ? std::optional<float>(member.asFloat()) : std::nullopt);
        }
        auto value = aiValues_.cbegin();
        for (const auto& [name, ids] : aiSignalIdMap_) {
            const std::optional<float> reading = *value++;
            if (!reading) continue;
            const std::string checkId = *alarms::check_id(ids.first);
            this->CheckThreshold(checkId, ids.second, *reading, device::kAnalogThresholdCheck);
            CheckAOReport(checkId, ids.first, *reading);
        }
    } else if (b_mode_ == config::kModeThresholdMaps) {
        GenJsonData();
        std::lock_guard<std::mutex> lock(jsonMutex_);
        CheckSignalThresholdMap(upThresholdMap_, true);
        CheckSignalThresholdMap(up2ThresholdMap_, true);
        CheckSignalThresholdMap(lowThresholdMap_, false);
        CheckSignalThresholdMap(low2ThresholdMap_, false);
    }
}

template <class Record, class Master, unsigned int DataIdV>
void UniDataDevice<Record, Master, DataIdV>::CheckSignalThresholdMap(ThresholdMap& map, bool upper) {
    using namespace config::threshold_entry;
    const Json::Value& snapshot = jsonData_;
    for (auto& [name, entry] : map) {
        const Json::Value* member = snapshot.find(name.data(), name.data() + name.size());
        if (member == nullptr || !member->isNumeric()) continue;  // state kept until it is a number again
        const alarms::ThresholdReport report = alarms::threshold_report(entry, member->asFloat(), upper);
        std::get<kRaised>(entry) = report.raised;
        this->CheckThresholdBool(std::get<kLevel>(entry), name, std::get<kAlarmId>(entry), report.valueText,
                                 report.message, report.raised, 1);
    }
}

template <class Record, class Master, unsigned int DataIdV>
bool UniDataDevice<Record, Master, DataIdV>::CheckAOReport(const std::string& fallbackKey,
                                                           const std::string& key, float value) {
    alarms::AOSetting* setting = alarms::ao_setting_for(this->aoReportSettings_, fallbackKey, key);
    if (setting == nullptr || !alarms::ao_report_due(*setting, value, clock_(nullptr))) return false;
    alarms::mark_reported(*setting, value, clock_(nullptr));
    this->SMDVDevice::CheckAOReport(key, value);
    return true;
}

template <class Record, class Master, unsigned int DataIdV>
int UniDataDevice<Record, Master, DataIdV>::InitSetting(const Json::Value& settings) {
    config::DeviceConfig device{this->DataId(),
                                this->DeviceType(),
                                b_mode_,
                                thresholdSignalIdMap_,
                                thresholdSignalNameMap_,
                                alarmSignalIdMap_,
                                upThresholdMap_,
                                up2ThresholdMap_,
                                lowThresholdMap_,
                                low2ThresholdMap_,
                                aiSignalIdMap_,
                                this->signalLevelMap_,
                                this->signalValueMap_};
    config::apply_settings(settings, device);
    return Master::InitSetting(settings);
}
