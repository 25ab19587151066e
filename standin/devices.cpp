// The host framework's device classes, as far as a plug-in sees them. Every operation
// that the plug-in calls is written to the device's journal; a disabled journal costs
// nothing, not even the argument list.
#include <string>
#include <utility>
#include <vector>
#include "host/Provider.h"
#include "standin/DeviceState.h"
#include "host/SMDController.h"
#include "host/SMDSPDevice.h"
#include "host/SMDVDevice.h"
#include "host/VDeviceInterface.h"

namespace {

using standin::DeviceState;

Json::Value list() { return Json::Value(Json::arrayValue); }

template <typename... Args>
Json::Value list(Args&&... args) {
    Json::Value array(Json::arrayValue);
    (array.append(Json::Value(std::forward<Args>(args))), ...);
    return array;
}

// The host's rule entries on this thread, lent to the batch of the round in progress and
// taken back once the batch is evaluated. A line's thread polls its units one after the
// other: all of them fill the same entries, whose strings keep their room, so a round in
// steady state copies its ids and names without allocating, and no device holds a batch
// between its rounds.
struct RuleStore {
    std::vector<rule_value> storage;  // empty, with the room of the largest batch so far
    std::vector<rule_value> spare;    // entries of earlier batches, moved out of them
};

thread_local RuleStore ruleStore;

void add_rule(std::vector<rule_value>& batch, const std::string& id, const std::string& name, float value, int level,
              bool state) {
    if (batch.capacity() == 0) batch.swap(ruleStore.storage);
    rule_value entry;
    if (!ruleStore.spare.empty()) {
        entry = std::move(ruleStore.spare.back());
        ruleStore.spare.pop_back();
    }
    entry.id.assign(id);
    entry.name.assign(name);
    entry.value = value;
    entry.level = level;
    entry.state = state;
    batch.push_back(std::move(entry));
}

// The evaluated batch's entries back to the store, and its room too when it is the larger.
void take_back(std::vector<rule_value>& batch) {
    ruleStore.spare.reserve(ruleStore.spare.size() + batch.size());
    for (rule_value& entry : batch) ruleStore.spare.push_back(std::move(entry));
    batch.clear();
    if (batch.capacity() > ruleStore.storage.capacity()) batch.swap(ruleStore.storage);
    std::vector<rule_value>().swap(batch);
}

}  // namespace

SMDController::~SMDController() = default;
Provider::~Provider() = default;
SMDSPDeviceProvider::~SMDSPDeviceProvider() = default;
VDeviceInterface::~VDeviceInterface() = default;

SMDVDevice::SMDVDevice()
    : lastUpdate_(boost::gregorian::date(1970, 1, 1)), standin_(new DeviceState) {}
SMDVDevice::~SMDVDevice() { delete standin_; }

int SMDVDevice::DeviceIoControl(int command, const void* in, int inLength, void* out,
                                int outLength, int& outActual) {
    const bool readable = in != nullptr && inLength > 0;
    if (standin_->journal.enabled) standin_->journal.record("DeviceIoControl",
                    list(command,
                         readable ? standin::hex(static_cast<const unsigned char*>(in),
                                              static_cast<std::size_t>(inLength))
                                  : std::string(),
                         inLength, out != nullptr, outLength, outActual));
    return standin_->ioControlResult;
}

void SMDVDevice::Reset() {
    if (standin_->journal.enabled) standin_->journal.record("Reset", list());
}

int SMDVDevice::InitV(SMDVDevice* parent, unsigned int dataId, const Json::Value& settings) {
    (void)parent;
    (void)settings;
    dataId_ = dataId;
    return 0;
}

int SMDVDevice::Init(std::weak_ptr<SMDController> controller, unsigned int dataId,
                     const Json::Value& settings) {
    (void)controller;
    (void)settings;
    dataId_ = dataId;
    return 0;
}

int SMDVDevice::InitSetting(const Json::Value& settings) {
    (void)settings;
    return 0;
}

bool SMDVDevice::IsSupportDevice(const std::string& type) const { return type == deviceType_; }

int SMDVDevice::SendSP(int dataId, const unsigned char* data, unsigned int length, bool flag) {
    ++standin_->sendSpCount;
    if (standin_->onSendSP) standin_->onSendSP(dataId, data, length, flag);
    if (standin_->journal.enabled) standin_->journal.record("SendSP", list(dataId, standin::hex(data, length), length, flag));
    return 0;
}

int SMDVDevice::SendDelayData(int delay) {
    (void)delay;
    return 0;
}
int SMDVDevice::SendDoData(int index, char value) {
    (void)index;
    (void)value;
    return 0;
}
int SMDVDevice::ReadDi(int index) {
    (void)index;
    return 0;
}
float SMDVDevice::ReadAi(int index) {
    (void)index;
    return 0.0f;
}
float SMDVDevice::Get_SP_Value(unsigned int index, const std::string& name) {
    return Get_Value(index, name);
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
    if (standin_->journal.enabled) {
        Json::Value ids(Json::arrayValue);
        for (const auto& rule : rules) ids.append(rule.id);
        standin_->journal.record("DoBatchCheckThreshold", list(static_cast<Json::UInt>(rules.size()), ids));
    }
    // The batch is evaluated: its entries go back to the host's store (the device's own
    // batch only; a list of the caller's own stays the caller's).
    standin_->lastBatchSize = rules.size();
    if (&rules == &ruleValues_) take_back(ruleValues_);
    return standin_->batchCheckResult;
}

void SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    ++standin_->historyCount;
    if (standin_->journal.enabled) standin_->journal.record("SaveDeviceHistory", list(standin::hex(data, length), length));
}

void SMDVDevice::CheckThreshold(const std::string& id, const std::string& name,
                                const float& value, int kind) {
    if (standin_->journal.enabled) standin_->journal.record("CheckThreshold", list(id, name, static_cast<double>(value), kind));
    add_rule(ruleValues_, id, name, value, kind, false);
}

void SMDVDevice::CheckThresholdBool(int level, const std::string& id, const std::string& alarmId,
                                    const std::string& valueText, const std::string& message,
                                    bool state, unsigned short sequence) {
    if (standin_->journal.enabled) standin_->journal.record("CheckThresholdBool",
                    list(level, id, alarmId, valueText, message, state,
                         static_cast<Json::UInt>(sequence)));
    add_rule(ruleValues_, alarmId, id, state ? 1.0f : 0.0f, level, state);
}

void SMDVDevice::CheckAOReport(const std::string& id, float value) {
    if (standin_->journal.enabled) standin_->journal.record("CheckAOReport", list(id, static_cast<double>(value)));
}

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

void SMDSPDevice::Reset() {
    DeviceState& state = standin::state(*this);
    state.processing = false;
    ++state.resetCount;
    SMDVDevice::Reset();
}

int SMDSPDevice::Init(std::weak_ptr<SMDController> controller, unsigned int dataId,
                      const Json::Value& settings) {
    return SMDVDevice::Init(std::move(controller), dataId, settings);
}

int SMDSPDevice::RefreshStatus() {
    standin::state(*this).processing = true;
    return 0;
}

int SMDSPDevice::process(unsigned char* data, unsigned int length) {
    (void)data;
    (void)length;
    return 0;
}

bool SMDSPDevice::IsProcessing() { return standin::state(*this).processing; }
bool SMDSPDevice::IsStalled() { return false; }

int SMDSPDevice::SendData(const unsigned char* data, unsigned int length) {
    standin::Transport* transport = standin::state(*this).transport;
    if (transport == nullptr) return -1;
    transport->send(data, length);
    return static_cast<int>(length);
}

int SMDSPDevice::SendParityData(const unsigned char* data, unsigned int length,
                                EnumParity parity) {
    (void)parity;
    return SendData(data, length);
}

int SMDSPDevice::OpenPort() {
    standin::Journal& journal = standin::journal(*this);
    if (journal.enabled) journal.record("OpenPort", list());
    return 0;
}

int SMDSPDevice::ClosePort() { return 0; }
