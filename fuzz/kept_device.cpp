/*
 * Makes a device, sets it up, and puts it back to that state between inputs by value assignment.
 * The constructor runs set_up, keeps the result of members_of as the reference and then installs a
 * hook that spares later rounds a snapshot build. restore() drops added snapshot members and
 * copies the reference back; check_restored() sets up a second device the same way and compares
 * the two through the same() templates. A field to be kept therefore has to appear in
 * DeviceMembers, members_of, restore and check_same alike.
 */
#include "fuzz/kept_device.h"
#include <cstring>
#include <mutex>
#include <tuple>
#include <type_traits>
#include "device/zel.h"
#include "standin/DeviceState.h"
#include "signals/snapshot.h"

namespace fuzz {

namespace {

// Two values alike, floats by their bits (a NaN limit equals itself).
template <class T>
bool same(const T& a, const T& b);

// Stricter than == for zeros: 0.0f and -0.0f differ here, so a sign lost in restoring would show.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The index pack turns the tuple's positions into one && chain, which stops at the first
// difference; an empty tuple gives true.
template <class... T, std::size_t... I>
bool same_tuple(const std::tuple<T...>& a, const std::tuple<T...>& b, std::index_sequence<I...>) {
    return (same(std::get<I>(a), std::get<I>(b)) && ...);
}

// The fallback. A struct holding floats needs a case of its own below: its own ==, if it compares
// floats by value, would call a NaN field different from itself.
template <class T>
struct Same {
    static bool of(const T& a, const T& b) {
        if constexpr (std::is_same_v<T, float>) return same_bits(a, b);
        else return a == b;
    }
};
template <class A, class B>
struct Same<std::pair<A, B>> {
    static bool of(const std::pair<A, B>& a, const std::pair<A, B>& b) {
        return same(a.first, b.first) && same(a.second, b.second);
    }
};
template <class... T>
struct Same<std::tuple<T...>> {
    static bool of(const std::tuple<T...>& a, const std::tuple<T...>& b) {
        return same_tuple(a, b, std::index_sequence_for<T...>());
    }
};
// Goes through same() for the mapped values, so floats nested in pairs, tuples or vectors are
// still compared by their bits.
template <class K, class V>
struct Same<std::map<K, V>> {
    static bool of(const std::map<K, V>& a, const std::map<K, V>& b) {
        // Equal sizes are what allows the loop to advance y without testing it against b.end().
        if (a.size() != b.size()) return false;
        // Both maps iterate in key order, so equal maps line up pair by pair: {a:1, c:2} against
        // {a:1, b:2} passes the first pair and fails on the second key.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (!(x->first == y->first) || !same(x->second, y->second)) return false;
        return true;
    }
};
template <class V>
struct Same<std::vector<V>> {
    static bool of(const std::vector<V>& a, const std::vector<V>& b) {
        // Keeps b[i] in range below; two empty vectors are equal.
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
};
// Lists the fields by hand: one added to rule_value goes unchecked until it is named here as well.
template <>
struct Same<rule_value> {
    static bool of(const rule_value& a, const rule_value& b) {
        return a.id == b.id && a.name == b.name && same_bits(a.value, b.value) && a.level == b.level &&
               a.state == b.state;
    }
};
// Four of the fields are floats and go by their bits, so a last reported value of NaN still
// matches its saved copy.
template <>
struct Same<SMDVDevice::BAOSetting> {
    static bool of(const SMDVDevice::BAOSetting& a, const SMDVDevice::BAOSetting& b) {
        return a.absEnable == b.absEnable && same_bits(a.absDelta, b.absDelta) && a.pctEnable == b.pctEnable &&
               same_bits(a.pctDelta, b.pctDelta) && a.periodEnable == b.periodEnable &&
               same_bits(a.periodMinutes, b.periodMinutes) && a.lastReportTime == b.lastReportTime &&
               same_bits(a.lastReportValue, b.lastReportValue);
    }
};
template <>
struct Same<control::WriteExchange> {
    static bool of(const control::WriteExchange& a, const control::WriteExchange& b) {
        return a.tag == b.tag && a.expected == b.expected && a.outcome == b.outcome;
    }
};
// Compares the whole object, padding included, so the struct must stay plain numbers without gaps;
// otherwise equal counters could compare as different.
template <>
struct Same<standin::ModbusCounters> {
    static bool of(const standin::ModbusCounters& a, const standin::ModbusCounters& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};

// Declared ahead of the cases and defined after them: the container cases call it for their
// elements, and the explicit cases have to be known before they are first used. It forwards to a
// class template because a function template cannot be partially specialised.
template <class T>
bool same(const T& a, const T& b) {
    return Same<T>::of(a, b);
}

// Every field of the two, each checked on its own line, so that a failure names it.
#define FUZZ_CHECK_SAME(field) FUZZ_CHECK(same(now.field, fresh.field))

void check_same(const DeviceMembers& now, const DeviceMembers& fresh) {
    FUZZ_CHECK_SAME(mode);
    FUZZ_CHECK_SAME(thresholdSignalIdMap);
    FUZZ_CHECK_SAME(thresholdSignalNameMap);
    FUZZ_CHECK_SAME(alarmSignalIdMap);
    FUZZ_CHECK_SAME(upThresholdMap);
    FUZZ_CHECK_SAME(up2ThresholdMap);
    FUZZ_CHECK_SAME(lowThresholdMap);
    FUZZ_CHECK_SAME(low2ThresholdMap);
    FUZZ_CHECK_SAME(aiSignalIdMap);
    FUZZ_CHECK_SAME(signalLevelMap);
    FUZZ_CHECK_SAME(signalValueMap);
    FUZZ_CHECK_SAME(record);
    FUZZ_CHECK_SAME(dataReady);
    FUZZ_CHECK_SAME(lastUpdate);
    FUZZ_CHECK_SAME(snapshotTime);
    FUZZ_CHECK_SAME(recordRound);
    FUZZ_CHECK_SAME(snapshotRound);
    FUZZ_CHECK_SAME(ruleValues);
    FUZZ_CHECK_SAME(roundCheckFlag);
    FUZZ_CHECK_SAME(alarmSeq);
    FUZZ_CHECK_SAME(aoReportSettings);
    FUZZ_CHECK_SAME(dataId);
    FUZZ_CHECK_SAME(deviceType);
    FUZZ_CHECK_SAME(useControllerDb);
    // journalCalls, further down, is a mere count, so a journal with other calls of the same
    // number would pass.
    FUZZ_CHECK_SAME(requestTag);
    FUZZ_CHECK_SAME(slaveAddress);
    FUZZ_CHECK_SAME(baudRate);
    FUZZ_CHECK_SAME(write);
    FUZZ_CHECK_SAME(journalEnabled);
    FUZZ_CHECK_SAME(journalCalls);
    FUZZ_CHECK_SAME(batchCheckResult);
    FUZZ_CHECK_SAME(ioControlResult);
    FUZZ_CHECK_SAME(sendSpCount);
    FUZZ_CHECK_SAME(historyCount);
    FUZZ_CHECK_SAME(resetCount);
    FUZZ_CHECK_SAME(processing);
    FUZZ_CHECK_SAME(parity);
    FUZZ_CHECK_SAME(dataBits);
    FUZZ_CHECK_SAME(stopBits);
    FUZZ_CHECK_SAME(responseTimeoutMs);
    FUZZ_CHECK_SAME(retries);
    FUZZ_CHECK_SAME(counters);
}

#undef FUZZ_CHECK_SAME

// The buffer is shared between calls, but each result is a copy of its first outActual bytes, so
// the texts of two devices can be compared in one expression.
std::string snapshot_text(zel& device) {
    static std::vector<std::uint8_t> out(1 << 16);
    int outActual = 0;
    FUZZ_CHECK(device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), outActual) == 0);
    return {reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(outActual)};
}

// What the master keeps beside its settings and counters: nothing outstanding, nothing
// failed, and the response buffers as a device that never exchanged has them.
void check_master_idle(const zel& device) {
    const standin::Master& master = standin::master(device);
    FUZZ_CHECK(!master.awaiting_response() && master.expected_response_length() == 0);
    FUZZ_CHECK(master.last_error() == standin::ModbusError::None && master.last_payload_result() == 0);
    for (unsigned char bit : device.respBits_) FUZZ_CHECK(bit == 0);
    for (unsigned short word : device.respRegs_) FUZZ_CHECK(word == 0);
}

}  // namespace

// Has the signature of std::time, so out may be null and the second is returned either way.
std::time_t fixed_clock(std::time_t* out) {
    constexpr std::time_t kSecond = 1782043200;  // a summer noon, so the local time has no gap
    if (out != nullptr) *out = kSecond;
    return kSecond;
}

DeviceMembers members_of(const zel& device) {
    const standin::DeviceState& state = standin::state(device);
    DeviceMembers m;
    m.mode = device.b_mode_;
    m.thresholdSignalIdMap = device.thresholdSignalIdMap_;
    m.thresholdSignalNameMap = device.thresholdSignalNameMap_;
    m.alarmSignalIdMap = device.alarmSignalIdMap_;
    m.upThresholdMap = device.upThresholdMap_;
    m.up2ThresholdMap = device.up2ThresholdMap_;
    m.lowThresholdMap = device.lowThresholdMap_;
    m.low2ThresholdMap = device.low2ThresholdMap_;
    m.aiSignalIdMap = device.aiSignalIdMap_;
    m.signalLevelMap = device.signalLevelMap_;
    m.signalValueMap = device.signalValueMap_;
    // Taken as raw bytes, which lets restore() copy it back with memcpy and the SendSP hook
    // compare it with the bytes handed over.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&device.record_);
    m.record.assign(bytes, bytes + sizeof device.record_);
    m.dataReady = device.dataReady_;
    m.lastUpdate = device.lastUpdate_;
    m.snapshotTime = device.snapshotTime_;
    m.recordRound = device.recordRound_;
    m.snapshotRound = device.snapshotRound_;
    m.ruleValues = device.ruleValues_;
    m.roundCheckFlag = device.roundCheckFlag_;
    m.alarmSeq = device.alarmSeq_;
    m.aoReportSettings = device.aoReportSettings_;
    m.dataId = device.dataId_;
    m.deviceType = device.deviceType_;
    m.useControllerDb = device.useControllerDb_;
    m.requestTag = device.requestTag_;
    m.slaveAddress = device.slaveAddress_;
    m.baudRate = device.baudRate_;
    m.write = device.write_;
    m.journalEnabled = state.journal.enabled;
    m.journalCalls = state.journal.calls.size();
    m.batchCheckResult = state.batchCheckResult;
    m.ioControlResult = state.ioControlResult;
    m.sendSpCount = state.sendSpCount;
    m.historyCount = state.historyCount;
    m.resetCount = state.resetCount;
    m.processing = state.processing;
    m.parity = state.parity;
    m.dataBits = state.dataBits;
    m.stopBits = state.stopBits;
    m.responseTimeoutMs = state.master.responseTimeoutMs;
    m.retries = state.master.retries;
    m.counters = state.master.counters;
    return m;
}

// link_ is declared before owner_, so the device is destroyed before its link. The hook installed
// at the end captures this, so the object must stay at its address.
KeptDevice::KeptDevice(unsigned int dataId, const std::vector<std::uint8_t>& record)
    : dataId_(dataId), record_(record), link_(Unit::shared()) {
    owner_ = make_device(link_);
    // A borrowed pointer: owner_ keeps the ownership. The cast gives null if the device made is of
    // another type.
    device_ = dynamic_cast<zel*>(owner_.get());
    FUZZ_CHECK(device_ != nullptr);
    // Runs before the hook exists, so this round builds the snapshot in full. The saved members
    // and names are taken from that state, and the hook relies on them.
    set_up(*device_);
    saved_ = members_of(*device_);
    for (const std::string& name : device_->jsonData_.getMemberNames()) snapshotNames_.insert(name);
    // Every round of an input completes with the set-up record, stamped with the same
    // second: its snapshot is the set-up snapshot, member for member. The host's SendSP of
    // the round's record comes between the round's count and its check pass; there the
    // device is told that the snapshot it holds is this record's, and the check pass uses
    // it without building it again (a build looks up every member by name: one per round
    // is enough). Any other record is built as always.
    standin::state(*device_).onSendSP = [this](int, const unsigned char* record, unsigned int length, bool) {
        zel& device = *device_;
        // The length goes first, so that memcmp stays within the saved bytes. Returning here
        // leaves the round numbers apart, and the snapshot is built as usual.
        if (length != saved_.record.size() || std::memcmp(record, saved_.record.data(), length) != 0) return;
        // The mutex is not recursive, so SendSP must not be called with jsonMutex_ already held by
        // the same thread.
        std::lock_guard<std::mutex> lock(device.jsonMutex_);
        // Proves the shortcut: the record is assigned into a copy, which must come out equal.
        // Assigning into the held snapshot itself would overwrite the very difference looked for.
        if (thorough()) {
            Json::Value rebuilt = device.jsonData_;
            signals::assign_snapshot(device.record_, rebuilt);
            FUZZ_CHECK(rebuilt == device.jsonData_);
        }
        // Moves the stamps on without touching the content. If the round has raised recordRound_
        // to 2 while snapshotRound_ is still 1, both are 2 afterwards and the snapshot counts as
        // current.
        device.snapshotTime_ = device.lastUpdate_;
        device.snapshotRound_ = device.recordRound_;
    };
}

// Shared by the kept device and the fresh one, so that a difference between them comes from the
// inputs. The clock goes in first, before Init or a round could take a time from it.
void KeptDevice::set_up(zel& device) {
    device.clock_ = &fixed_clock;
    const Json::Value settings(Json::objectValue);
    device.Init({}, dataId_, settings);
    FUZZ_CHECK(host_call([&] { device.InitSetting(settings); }));
    FUZZ_CHECK(complete_round(device, record_));
    FUZZ_CHECK(device.snapshotRound_ == device.recordRound_ && device.jsonData_.isObject());
}

// The snapshot is cleaned before the maps are put back, because the cleaning reads the input's
// aiSignalIdMap_; once that is overwritten, the names to look for are gone from it.
void KeptDevice::restore() {
    zel& device = *device_;
    // The check pass looks each "AI" name up in the snapshot; a name that is no signal
    // stays there as a null member. Those are the only members an input adds.
    // (Removed by begin and end: a name may hold a NUL, where the string overload stops.)
    auto remove = [&](const std::string& name) {
        if (snapshotNames_.count(name) == 0)
            device.jsonData_.removeMember(name.data(), name.data() + name.size(), nullptr);
    };
    // Set-up names are not removed here, so equal sizes mean that nothing was added and the search
    // can be skipped. With 500 set-up names and a size of 502, two members have to go.
    if (device.jsonData_.size() != snapshotNames_.size()) {
        for (const auto& entry : device.aiSignalIdMap_) remove(entry.first);
        // A second InitSetting may have replaced the map, leaving names from the first round that
        // it no longer holds. Then the whole snapshot is searched; getMemberNames returns a list
        // of its own, so removing during the loop is fine.
        if (device.jsonData_.size() != snapshotNames_.size())
            for (const std::string& name : device.jsonData_.getMemberNames()) remove(name);
    }

    const DeviceMembers& m = saved_;
    device.b_mode_ = m.mode;
    device.thresholdSignalIdMap_ = m.thresholdSignalIdMap;
    device.thresholdSignalNameMap_ = m.thresholdSignalNameMap;
    device.alarmSignalIdMap_ = m.alarmSignalIdMap;
    device.upThresholdMap_ = m.upThresholdMap;
    device.up2ThresholdMap_ = m.up2ThresholdMap;
    device.lowThresholdMap_ = m.lowThresholdMap;
    device.low2ThresholdMap_ = m.low2ThresholdMap;
    device.aiSignalIdMap_ = m.aiSignalIdMap;
    device.signalLevelMap_ = m.signalLevelMap;
    device.signalValueMap_ = m.signalValueMap;
    // The saved bytes were taken with this same sizeof, so the lengths agree.
    std::memcpy(&device.record_, m.record.data(), sizeof device.record_);
    device.dataReady_ = m.dataReady;
    device.lastUpdate_ = m.lastUpdate;
    device.snapshotTime_ = m.snapshotTime;
    device.recordRound_ = m.recordRound;
    device.snapshotRound_ = m.snapshotRound;
    device.ruleValues_ = m.ruleValues;
    device.roundCheckFlag_ = m.roundCheckFlag;
    device.alarmSeq_ = m.alarmSeq;
    device.aoReportSettings_ = m.aoReportSettings;
    // dataId, deviceType and useControllerDb are not assigned, nor are the journal,
    // batchCheckResult and ioControlResult below. They are compared all the same, so an input that
    // changed one would fail check_restored() instead of being put back.
    device.requestTag_ = m.requestTag;
    device.slaveAddress_ = m.slaveAddress;
    device.baudRate_ = m.baudRate;
    device.write_ = m.write;

    standin::DeviceState& state = standin::state(device);
    state.sendSpCount = m.sendSpCount;
    state.historyCount = m.historyCount;
    state.resetCount = m.resetCount;
    state.processing = m.processing;
    state.parity = m.parity;
    state.dataBits = m.dataBits;
    state.stopBits = m.stopBits;
    state.master.responseTimeoutMs = m.responseTimeoutMs;
    state.master.retries = m.retries;
    state.master.counters = m.counters;
}

void KeptDevice::check_restored() {
    // A link of its own, declared before the device so that it outlives it. The fresh device gets
    // no SendSP hook, so its snapshot comes from a full build.
    Link link(Unit::shared());
    auto owner = make_device(link);
    auto* fresh = dynamic_cast<zel*>(owner.get());
    FUZZ_CHECK(fresh != nullptr);
    set_up(*fresh);

    // Captured before the text query, since the last check compares the device with this state.
    const DeviceMembers now = members_of(*device_);
    check_same(now, members_of(*fresh));
    check_same(now, saved_);  // the set-up was the same too
    // restore() does not reset these, so the check shows that the inputs themselves left nothing
    // behind.
    check_master_idle(*device_);
    FUZZ_CHECK(!link_.pending());
    // The size counts null members too, so a looked-up name left in the snapshot shows here.
    FUZZ_CHECK(device_->jsonData_.size() == fresh->jsonData_.size());
    FUZZ_CHECK(snapshot_text(*device_) == snapshot_text(*fresh));
    // The text query neither rebuilt nor changed anything.
    check_same(members_of(*device_), now);
}

}  // namespace fuzz
