// DeviceIoControl with arbitrary command numbers, payloads and buffer sizes, in modes 1
// and 5, in manual and automatic mode, before and after a poll round, with write echoes, timeouts and poll requests
// outstanding in between. Input and output buffers are exactly as large as their lengths
// say, so a read or write past them is caught.
//
// The devices are made once, most with a completed poll round and its snapshot: a new
// device and its round took most of an input's time. An input runs only commands and
// their write exchanges; poll reads it starts are never answered, so the record stays the
// round's. Afterwards what a command changes is put back (see Rig::restore).
#include <algorithm>
#include <cstring>
#include <string>
#include <json/reader.h>
#include "device/zel.h"
#include "fuzz/fuzz_device.h"
#include "standin/DeviceState.h"

namespace {

constexpr int kCommands[] = {206, 210, 310, 320, 801, 803};
constexpr int kNotSet = -12345;

std::uint16_t word(const std::vector<std::uint8_t>& in, std::size_t index) {
    std::uint16_t value;
    std::memcpy(&value, in.data() + 2 * index, sizeof value);
    return value;
}

void check_result(zel& device, int command, const std::vector<std::uint8_t>& in, int result,
                  int outLength, int outActual, const std::vector<std::uint8_t>& out) {
    FUZZ_CHECK(device.write_.outcome == -1 || device.write_.outcome == 1 || device.write_.outcome == 3);
    switch (command) {
        case 206:
            // A whole address and value is always a write; a shorter input is refused.
            FUZZ_CHECK(result == (in.size() >= 4 ? 0 : -1));
            FUZZ_CHECK(device.write_.outcome == (result == 0 ? -1 : 3));
            break;
        case 210: {
            // Written when there is at least one value, at most one Modbus write's worth,
            // inside the register space.
            const std::size_t words = in.size() / 2;
            const bool writable = words >= 2 && words - 1 <= 123 && word(in, 0) + (words - 1) <= 0x10000;
            FUZZ_CHECK(result == (writable ? 0 : -1));
            FUZZ_CHECK(device.write_.outcome == (result == 0 ? -1 : 3));
            break;
        }
        case 310:
        case 320:
            FUZZ_CHECK(result == 0 || result == -1);  // the stand-in base answers 0
            // Forwarded after a write is sent (pending), refused (failed), or not parsed.
            if (result == 0) FUZZ_CHECK(device.write_.outcome == -1);
            break;
        case 801:
            FUZZ_CHECK(result == 0 || result == -1);
            FUZZ_CHECK(outActual > 0);
            if (result == 0) {
                FUZZ_CHECK(outActual <= outLength);
                // The text is the snapshot object, whole.
                static const std::unique_ptr<Json::CharReader> reader(
                    Json::CharReaderBuilder().newCharReader());
                const char* text = reinterpret_cast<const char*>(out.data());
                Json::Value parsed;
                FUZZ_CHECK(reader->parse(text, text + outActual, &parsed, nullptr));
                FUZZ_CHECK(parsed.isObject());
            } else {
                FUZZ_CHECK(outActual > outLength);
            }
            break;
        case 803:
            FUZZ_CHECK(outActual == static_cast<int>(sizeof(void*)));
            FUZZ_CHECK((result == 0) == (outLength >= static_cast<int>(sizeof(void*))));
            if (result == 0) {
                const Json::Value* object = nullptr;
                std::memcpy(&object, out.data(), sizeof object);
                FUZZ_CHECK(object == &device.jsonData_);
            }
            break;
        default:
            // The outcome query: the last write's outcome, then the host's own handling.
            if (outLength >= 4) {
                FUZZ_CHECK(outActual == 4);
                std::int32_t outcome = 0;
                std::memcpy(&outcome, out.data(), sizeof outcome);
                FUZZ_CHECK(outcome == device.write_.outcome);
            } else {
                FUZZ_CHECK(outActual == 0);
            }
            break;
    }
}

Json::Value make_settings(int mode) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = mode;
    if (mode == config::kModeThresholdMaps) {
        Json::Value& limits = settings["thresholdSetting"]["outdoor"];
        limits["ID"] = "ZEL_TS_0001";
        limits["SignalName"] = "室外温度";
        limits["UpValue"] = 1;
        limits["UpReconverValue"] = 0.5;
        limits["UpAlarmLevel"] = 2;
    }
    return settings;
}

// The device's settings in its two modes, made once.
const Json::Value& settings_for(int mode) {
    static const Json::Value mode1 = make_settings(config::kModeAlarmSignalMap),
                             mode5 = make_settings(config::kModeThresholdMaps);
    return mode == config::kModeThresholdMaps ? mode5 : mode1;
}

// The write with which the master is brought back to where a delivered response leaves
// it (no request outstanding, no error, the payload's result 0); its echo confirms it.
constexpr int kRestoreAddress = 0xFFFE;
constexpr int kRestoreValue = 0x5A5A;
constexpr int kRawRegisterTag = 206;

std::vector<std::uint8_t> record_bytes(const zel& device) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&device.record_);
    return {bytes, bytes + sizeof device.record_};
}

std::string snapshot_text(zel& device) {
    static std::vector<std::uint8_t> out(1 << 16);
    int outActual = 0;
    FUZZ_CHECK(device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()),
                                      outActual) == 0);
    return {reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(outActual)};
}

// What an input may change, as it was after set-up.
struct Saved {
    int writeResult, writeExpected;
    control::WriteTag writeTag;
    int requestTag;
    unsigned int resetCount;
    bool processing, dataReady;
    standin::ModbusCounters counters;
    std::size_t ruleValues;
    unsigned int sendSp, history;
};

Saved save(const zel& device) {
    const standin::DeviceState& state = standin::state(device);
    return {device.write_.outcome, device.write_.expected, device.write_.tag, device.requestTag_,
            state.resetCount,      state.processing,       device.dataReady_,
            state.master.counters, device.ruleValues_.size(), state.sendSpCount,
            state.historyCount};
}

bool same(const standin::ModbusCounters& a, const standin::ModbusCounters& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One device of the target, set up, with or without a completed poll round.
class Rig {
public:
    Rig(int mode, bool automatic, bool polled) : link_(fuzz::Unit::shared()) {
        fuzz::Unit& unit = fuzz::Unit::shared();
        const fuzz::ResetAtEnd reset{unit};
        // Coil 00002 reading 0 (manual mode) lets the gated relays through.
        unit.set_coil(1, automatic ? 1 : 0);
        unit.set_input_register(2, static_cast<std::uint16_t>(((automatic ? 2 : 0) | (mode == config::kModeThresholdMaps)) << 4));
        owner_ = fuzz::make_device(link_);
        device_ = dynamic_cast<zel*>(owner_.get());
        FUZZ_CHECK(device_ != nullptr);
        const Json::Value& settings = settings_for(mode);
        device_->Init({}, 7, settings);
        FUZZ_CHECK(fuzz::host_call([&] { device_->InitSetting(settings); }));
        if (polled) {
            fuzz::run_round(*device_, link_, unit);
            FUZZ_CHECK(device_->dataReady_ && !standin::awaiting_response(*device_));
        }
        saved_ = save(*device_);
        record_ = record_bytes(*device_);
        snapshot_ = snapshot_text(*device_);  // builds the snapshot once
        restore();
        check_restored();
    }

    zel& device() { return *device_; }
    fuzz::Link& link() { return link_; }

    // Puts back what commands and their exchanges change: the request outstanding (ended),
    // the master's last error and payload result (through a write and its echo), the
    // request tag, the write outcome and its expected echo, the counters and the host
    // base's reset count. The unit's written entries are put back by the caller.
    void restore() {
        zel& device = *device_;
        if (link_.pending()) link_.take();
        if (standin::awaiting_response(device)) standin::master(device).response_timeout();
        device.requestTag_ = kRawRegisterTag;
        device.write_.tag = control::WriteTag{kRawRegisterTag};
        device.write_.expected = kRestoreValue;
        FUZZ_CHECK(device.modbus_write_register(kRestoreAddress, kRestoreValue) == 0);
        fuzz::answer_all(device, link_, fuzz::Unit::shared());
        FUZZ_CHECK(device.write_.outcome == 1);
        device.write_.outcome = saved_.writeResult;
        device.write_.expected = saved_.writeExpected;
        device.write_.tag = saved_.writeTag;
        device.requestTag_ = saved_.requestTag;
        standin::DeviceState& state = standin::state(device);
        state.resetCount = saved_.resetCount;
        state.processing = saved_.processing;
        state.master.counters = saved_.counters;
    }

    // The device is as it was after set-up: record, snapshot, outcome, master.
    void check_restored() {
        zel& device = *device_;
        const Saved now = save(device);
        FUZZ_CHECK(now.writeResult == saved_.writeResult && now.writeExpected == saved_.writeExpected &&
                   now.writeTag == saved_.writeTag);
        FUZZ_CHECK(now.requestTag == saved_.requestTag && now.resetCount == saved_.resetCount);
        FUZZ_CHECK(now.processing == saved_.processing && now.dataReady == saved_.dataReady);
        FUZZ_CHECK(now.ruleValues == saved_.ruleValues && now.sendSp == saved_.sendSp &&
                   now.history == saved_.history);
        FUZZ_CHECK(same(now.counters, saved_.counters));
        FUZZ_CHECK(!standin::awaiting_response(device) && standin::master(device).expected_response_length() == 0);
        FUZZ_CHECK(standin::master(device).last_error() == standin::ModbusError::None && standin::master(device).last_payload_result() == 0);
        FUZZ_CHECK(!link_.pending());
        FUZZ_CHECK(record_bytes(device) == record_);
        FUZZ_CHECK(snapshot_text(device) == snapshot_);
        std::int32_t outcome = 0;
        int outActual = 0;
        device.DeviceIoControl(9, nullptr, 0, &outcome, sizeof outcome, outActual);
        FUZZ_CHECK(outActual == sizeof outcome && outcome == saved_.writeResult);
    }

private:
    fuzz::Link link_;
    std::unique_ptr<SMDSPDevice> owner_;
    zel* device_ = nullptr;
    Saved saved_{};
    std::vector<std::uint8_t> record_;
    std::string snapshot_;
};

// Bits of the first byte: 0, mode 5 (else 1); 1, automatic mode (coil 00002 reads 1);
// 2, no poll round yet (no data: relays are refused).
Rig& rig_for(std::uint8_t flags) {
    static Rig rigs[] = {Rig(1, false, true),  Rig(5, false, true),  Rig(1, true, true),
                         Rig(5, true, true),   Rig(1, false, false), Rig(5, false, false),
                         Rig(1, true, false),  Rig(5, true, false)};
    return rigs[flags & 7];
}

// Ends the input however it ends: the device and the unit put back.
struct RestoreAtEnd {
    Rig& rig;
    ~RestoreAtEnd() {
        fuzz::Unit& unit = fuzz::Unit::shared();
        rig.restore();
        unit.reset();
        if (fuzz::thorough()) rig.check_restored();
    }
};

// A write's echo: the unit answers the outstanding request when it is a write. A poll
// read is left unanswered (a timeout may end it), so that the record stays the round's.
void answer_write(zel& device, fuzz::Link& link) {
    if (!link.pending()) return;
    std::vector<std::uint8_t> request = link.take();
    if (request.size() < 2 || request[1] < 5) return;
    std::vector<std::uint8_t> response = fuzz::Unit::shared().tables().answer(request);
    if (response.empty())
        standin::master(device).response_timeout();
    else
        device.process(response.data(), static_cast<unsigned int>(response.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_stdout();
    fuzz::enter_scratch_dir();  // mode 1 looks for ./ini/; there is none here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.u8();
    Rig& rig = rig_for(flags);
    const RestoreAtEnd restore{rig};
    zel* device = &rig.device();
    fuzz::Link& link = rig.link();
    bool snapshotTextDone = false;

    for (int step = 0; step < 24 && !input.empty(); ++step) {
        const std::uint8_t op = input.u8();
        switch (op % 10) {
            case 6:
                // A poll round begins: its first read is outstanding when the next command comes.
                device->RefreshStatus();
                continue;
            case 7:
                fuzz::host_call([&] { answer_write(*device, link); });
                continue;
            case 8:
                if (link.pending()) link.take();
                standin::master(*device).response_timeout();
                continue;
            default: break;
        }
        const int command = op % 10 < 6 ? kCommands[op % 10] : static_cast<int>(input.u32());
        // The snapshot text is written whole at every call (most of an input's time when
        // it came up several times), and between two calls of an input nothing it shows
        // changes: one call an input, the rest of them only read their fields.
        const bool skip = command == 801 && snapshotTextDone;
        if (command == 801) snapshotTextDone = true;
        const std::size_t inLength = input.u8() | ((op & 0x80) ? input.u8() << 8 : 0);
        const std::vector<std::uint8_t> in = input.bytes(inLength);
        const int outLength = (op & 0x40) ? input.u16() % 8192 : input.u8() % 16;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(outLength));
        if (skip) continue;
        int outActual = kNotSet;
        int result = 0;
        if (!fuzz::host_call([&] {
                result = device->DeviceIoControl(command, in.empty() ? nullptr : in.data(),
                                                 static_cast<int>(in.size()),
                                                 out.empty() ? nullptr : out.data(), outLength,
                                                 outActual);
            }))
            continue;
        check_result(*device, command, in, result, outLength, outActual, out);
    }
    return 0;
}
