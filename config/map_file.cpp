// The map file on disk: its candidate names, and its text read whole, without waiting, from
// a regular file of bounded size.
#include "config/map_file.h"
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <boost/lexical_cast.hpp>
#include "texts/host_lines.h"

namespace config {

// Every stat failure counts as Missing, a folder on the path that may not be searched included, so
// find_map_file moves on without printing a line.
MapFileKind map_file_kind(const std::string& name) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) return MapFileKind::Missing;
    return S_ISREG(status.st_mode) ? MapFileKind::Regular : MapFileKind::Other;
}

// Only the fault is passed on; the errno, mode and size that read_bounded_file also reports are
// dropped here.
MapFileFault read_map_file_text(const std::string& name, std::string& text) {
    return read_bounded_file(name, kMaxMapFileBytes, text).fault;
}

namespace {

// Keeps the division below exact: a limit of 4.5 MiB would otherwise be reported as 4.
static_assert(kMaxMapFileBytes % kMiB == 0, "the limit's text counts whole MiB");
const char* too_large_text() {
    // Static, so the pointer returned from c_str() stays valid after the call.
    static const std::string text = "file is larger than " + std::to_string(kMaxMapFileBytes / kMiB) + " MiB";
    return text.c_str();
}

}  // namespace

const char* map_file_fault_text(MapFileFault fault) {
    switch (fault) {
        case MapFileFault::None: return "";
        case MapFileFault::CannotOpen: return "cannot open file";
        case MapFileFault::NotRegular: return "not a regular file";
        case MapFileFault::TooLarge: return too_large_text();
        case MapFileFault::CannotRead: return "cannot read file";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

namespace {

enum class Stem { DataId, DeviceType };

struct Candidate {
    const char* directory;
    Stem stem;
    const char* extension;
};

// Array order is priority: for id 7 and type "X", "./ini/X.ini" wins over "./ini/brevia/7.yaml".
// Paths are relative to the working directory. form_of in map_readers.cpp picks the parser by
// extension, so a new one needs a case there or its file is found but not read.
constexpr Candidate kCandidates[] = {
    {"./ini/", Stem::DataId, ".yaml"},        {"./ini/", Stem::DataId, ".ini"},
    {"./ini/", Stem::DeviceType, ".yaml"},    {"./ini/", Stem::DeviceType, ".ini"},
    {"./ini/brevia/", Stem::DataId, ".yaml"}, {"./ini/brevia/", Stem::DataId, ".ini"},
    {"./ini/brevia/", Stem::DeviceType, ".yaml"}, {"./ini/brevia/", Stem::DeviceType, ".ini"},
};

std::string candidate_name(const Candidate& candidate, const std::string& id, const std::string& deviceType) {
    const std::string& stem = candidate.stem == Stem::DataId ? id : deviceType;
    std::string name;
    // Sized for the whole name, such as 6 + 1 + 5 = 12 for "./ini/7.yaml", so the appends don't
    // reallocate.
    name.reserve(std::strlen(candidate.directory) + stem.size() + std::strlen(candidate.extension));
    return name.append(candidate.directory).append(stem).append(candidate.extension);
}

}  // namespace

std::string find_map_file(std::uint32_t dataId, const std::string& deviceType) {
    // Each name is made only when the search reaches it.
    const std::string id = boost::lexical_cast<std::string>(dataId);
    for (const Candidate& candidate : kCandidates) {
        std::string name = candidate_name(candidate, id, deviceType);
        switch (map_file_kind(name)) {
            // The search ends here even if the file later fails to open or parse; later candidates
            // are no fallback.
            case MapFileKind::Regular:
                return name;
            case MapFileKind::Other:
                // A FIFO would block the read for ever, a device feed it without end.
                texts::host_lines::map_file_skipped(name);
                // Leaves only the switch; the loop goes on to the next candidate.
                break;
            case MapFileKind::Missing:
                break;
        }
    }
    // load_alarm_signal_map takes the empty name as "not found" and leaves the device's maps
    // alone.
    return {};
}

}  // namespace config
