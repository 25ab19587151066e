// Costs of units configured as in the field: mode 1 with the example map file
// (examples/zel.yaml or zel.ini as ./ini/zel.*, read by every unit), rounds against an
// in-memory unit whose answers are recorded once, so the harness adds nothing per round.
//   unit_cost rounds [N]      N steady rounds of one unit, then N snapshot rebuilds; under
//                             callgrind each is dumped on its own ("round", "rebuild")
//   unit_cost heap            heap per further unit: 1 unit, then 8 more (9 in all)
//   unit_cost startup [N] [yaml|ini]
//                             N units from construction to their first completed round;
//                             under callgrind dumped as "startup" (and "init" for the
//                             first unit's InitSetting alone)
// Prints "key value" lines. Run from any folder: it works in a scratch folder of its own.
#include <malloc.h>
#include <unistd.h>
#include <valgrind/callgrind.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/reader.h>
#include "bench/bench_unit.h"
#include "support/alloc_counter.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Json::Value parse(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors))
        throw std::runtime_error("bad settings: " + errors);
    return value;
}

// A scratch folder holding ./ini/zel.<form>, the folder the units look in; removed at the end.
class MapFolder {
public:
    explicit MapFolder(const std::string& form) {
        char name[] = "/tmp/zel-unit-cost-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a scratch folder");
        folder_ = name;
        fs::create_directories(folder_ / "ini");
        fs::copy_file(fs::path(ZEL_SOURCE_DIR) / "examples" / ("zel." + form), folder_ / "ini" / ("zel." + form));
        settings_ = parse(read_text(fs::path(ZEL_SOURCE_DIR) / "examples" / "settings-mode1.json"));
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }
    ~MapFolder() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(folder_, ignored);
    }
    const Json::Value& settings() const { return settings_; }

private:
    fs::path folder_, previous_;
    Json::Value settings_;
};

// The twelve answers of a filled unit, recorded once.
const bench::Cycle& answers() {
    static const bench::Cycle cycle = [] {
        support::MemoryLink link;
        support::MemoryUnit unit;
        bench::fill_unit(unit);
        zel device;
        standin::journal(device).enabled = false;
        device.clock_ = &bench::round_clock;
        device.b_mode_ = 3;
        return bench::record_cycle(device, link, unit);
    }();
    return cycle;
}

// One unit as the host makes it: constructed, given its data id, its settings taken.
struct Unit {
    std::unique_ptr<zel> device = std::make_unique<zel>();
    support::MemoryLink link;

    Unit(unsigned int dataId, const Json::Value& settings) {
        standin::journal(*device).enabled = false;
        standin::attach(*device, &link);
        device->clock_ = &bench::round_clock;
        device->dataId_ = dataId;
        device->InitSetting(settings);
    }

    // One poll cycle from the recorded answers, round completion included.
    void round() {
        device->RefreshStatus();
        for (const auto& frame : answers().responses)
            device->process(const_cast<std::uint8_t*>(frame.data()), static_cast<unsigned int>(frame.size()));
    }
};

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

int rounds(int count) {
    MapFolder folder("yaml");
    bench::QuietStdout quiet;
    Unit unit(1, folder.settings());
    // The first rounds copy report settings and grow the batch; a minute of them (a round a
    // second) gives the update time's text each length it takes within a minute.
    constexpr int kWarmUp = 61;
    for (int i = 0; i < kWarmUp; ++i) {
        bench::tick();
        unit.round();
    }
    const unsigned long newBefore = alloc_counter::allocations();
    const unsigned long heapBefore = alloc_counter::heap_allocations();
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < count; ++i) {
        bench::tick();
        unit.round();
    }
    CALLGRIND_DUMP_STATS_AT("round");
    const unsigned long newAfter = alloc_counter::allocations();
    const unsigned long heapAfter = alloc_counter::heap_allocations();
    zel& device = *unit.device;
    for (int i = 0; i < count; ++i) {
        device.lastUpdate_ += boost::posix_time::seconds(1);
        device.GenJsonData();
    }
    CALLGRIND_DUMP_STATS_AT("rebuild");
    const bool complete = standin::state(device).sendSpCount == static_cast<unsigned int>(count + kWarmUp);
    std::printf("rounds %d\n", count);
    std::printf("rounds_complete %d\n", complete ? 1 : 0);
    std::printf("ai_signals %zu\n", device.aiSignalIdMap_.size());
    std::printf("alarm_signals %zu\n", device.alarmSignalIdMap_.size());
    std::printf("new_per_round %.2f\n", static_cast<double>(newAfter - newBefore) / count);
    std::printf("heap_allocations_per_round %.2f\n", static_cast<double>(heapAfter - heapBefore) / count);
    return complete ? 0 : 1;
}

int heap() {
    MapFolder folder("yaml");
    bench::QuietStdout quiet;
    answers();
    // One unit first, so that lazily made statics (the stream locale, the JSON and YAML
    // libraries' own) are not charged to the units measured.
    { Unit warm(99, folder.settings()); warm.round(); warm.round(); }

    // The units' own objects (the device pointer, the in-memory link) are set aside before
    // the count starts: what is counted is what the devices take.
    std::vector<std::optional<Unit>> units(9);
    std::size_t made = 0;
    const auto add = [&](int count) {
        for (int i = 0; i < count; ++i, ++made) {
            units[made].emplace(static_cast<unsigned int>(made + 1), folder.settings());
            for (int r = 0; r < 3; ++r) {
                bench::tick();
                units[made]->round();
            }
        }
    };
    const std::size_t start = heap_in_use();
    add(1);
    const std::size_t one = heap_in_use();
    add(8);
    const std::size_t nine = heap_in_use();
    std::printf("heap_one_unit_bytes %zu\n", one - start);
    std::printf("heap_nine_units_bytes %zu\n", nine - start);
    std::printf("heap_per_further_unit_bytes %zu\n", (nine - one) / 8);
    // Where one further unit's heap goes, stage by stage.
    {
        const std::size_t before = heap_in_use();
        auto device = std::make_unique<zel>();
        standin::journal(*device).enabled = false;
        const std::size_t made = heap_in_use();
        support::MemoryLink link;
        standin::attach(*device, &link);
        device->clock_ = &bench::round_clock;
        device->dataId_ = 50;
        device->InitSetting(folder.settings());
        const std::size_t configured = heap_in_use();
        device->GenJsonData();
        const std::size_t built = heap_in_use();
        device->RefreshStatus();
        for (const auto& frame : answers().responses)
            device->process(const_cast<std::uint8_t*>(frame.data()), static_cast<unsigned int>(frame.size()));
        const std::size_t polled = heap_in_use();
        std::printf("stage_object_bytes %zu\n", made - before);
        std::printf("stage_settings_bytes %zu\n", configured - made);
        std::printf("stage_snapshot_bytes %zu\n", built - configured);
        std::printf("stage_first_round_bytes %zu\n", polled - built);
        std::printf("batch_capacity_bytes %zu\n", device->ruleValues_.capacity() * sizeof(rule_value));
        std::printf("report_settings %zu\n", device->aoReportSettings_.size());
    }
    std::printf("sizeof_zel %zu\n", sizeof(zel));
    return 0;
}

int startup(int count, const std::string& form) {
    MapFolder folder(form);
    bench::QuietStdout quiet;
    answers();
    std::vector<std::unique_ptr<Unit>> units;
    units.reserve(static_cast<std::size_t>(count));
    CALLGRIND_ZERO_STATS;
    {
        zel first;
        standin::journal(first).enabled = false;
        first.dataId_ = 1000;
        first.InitSetting(folder.settings());
    }
    CALLGRIND_DUMP_STATS_AT("init");
    for (int i = 0; i < count; ++i) {
        units.push_back(std::make_unique<Unit>(static_cast<unsigned int>(i + 1), folder.settings()));
        bench::tick();
        units.back()->round();
    }
    CALLGRIND_DUMP_STATS_AT("startup");
    std::printf("units %d\n", count);
    std::printf("ai_signals %zu\n", units.front()->device->aiSignalIdMap_.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    try {
        if (what == "rounds") return rounds(argc > 2 ? std::atoi(argv[2]) : 20);
        if (what == "heap") return heap();
        if (what == "startup") return startup(argc > 2 ? std::atoi(argv[2]) : 32, argc > 3 ? argv[3] : "yaml");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unit_cost: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: unit_cost rounds [N] | heap | startup [N] [yaml|ini]\n");
    return 2;
}
