// DeviceIoControl with arbitrary command numbers, payloads and buffer sizes, in modes 1
// and 5, between poll rounds and write echoes. Input and output buffers are exactly as
// large as their lengths say, so a read or write past them is caught.
#include <algorithm>
#include <cstring>
#include <json/reader.h>
#include "device/zel.h"
#include "fuzz/fuzz_device.h"
#include "host/standin/DeviceState.h"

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
                Json::CharReaderBuilder builder;
                std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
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
    if (mode == 5) {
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
    static const Json::Value mode1 = make_settings(1), mode5 = make_settings(5);
    return mode == 5 ? mode5 : mode1;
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
    const int mode = (flags & 1) ? 5 : 1;

    // Writes land in the unit's tables; they are put back when the input is done.
    fuzz::Unit& unit = fuzz::Unit::shared();
    const fuzz::ResetAtEnd reset{unit};
    fuzz::Link link(unit);
    // Coil 00002 reading 0 (manual mode) lets the gated relays through.
    unit.set_coil(1, (flags >> 1) & 1);
    unit.set_input_register(2, static_cast<std::uint16_t>(flags << 4));
    auto owner = fuzz::make_device(link);
    auto* device = dynamic_cast<zel*>(owner.get());
    FUZZ_CHECK(device != nullptr);

    const Json::Value& settings = settings_for(mode);
    device->Init({}, 7, settings);
    if (!fuzz::host_call([&] { device->InitSetting(settings); })) return 0;

    for (int step = 0; step < 24 && !input.empty(); ++step) {
        const std::uint8_t op = input.u8();
        switch (op % 10) {
            case 6:
                fuzz::host_call([&] { fuzz::run_round(*device, link, unit); });
                continue;
            case 7:
                // The unit answers whatever is outstanding (a write's echo).
                fuzz::host_call([&] { fuzz::answer_all(*device, link, unit); });
                continue;
            case 8:
                if (link.pending()) link.take();
                host::standin::master(*device).response_timeout();
                continue;
            default: break;
        }
        const int command = op % 10 < 6 ? kCommands[op % 10] : static_cast<int>(input.u32());
        const std::size_t inLength = input.u8() | ((op & 0x80) ? input.u8() << 8 : 0);
        const std::vector<std::uint8_t> in = input.bytes(inLength);
        const int outLength = (op & 0x40) ? input.u16() % 8192 : input.u8() % 16;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(outLength));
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
