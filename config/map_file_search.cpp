/*
 * Turns a device's data id and type into a list of candidate paths and returns the first that
 * names a regular file. The table's row order is the search priority; the names are all built up
 * front, then tested in turn with map_file_kind. A path that exists as something else is reported
 * through host_lines and the search goes on.
 */
#include "config/map_file_search.h"
#include <iterator>
#include <boost/lexical_cast.hpp>
#include "config/map_file_text.h"
#include "device/host_lines.h"

namespace config {

namespace {

enum class Stem { DataId, DeviceType };

struct Candidate {
    const char* directory;
    Stem stem;
    const char* extension;
};

constexpr Candidate kCandidates[] = {
    {"./ini/", Stem::DataId, ".yaml"},        {"./ini/", Stem::DataId, ".ini"},
    {"./ini/", Stem::DeviceType, ".yaml"},    {"./ini/", Stem::DeviceType, ".ini"},
    {"./ini/brevia/", Stem::DataId, ".yaml"}, {"./ini/brevia/", Stem::DataId, ".ini"},
    {"./ini/brevia/", Stem::DeviceType, ".yaml"}, {"./ini/brevia/", Stem::DeviceType, ".ini"},
};

}  // namespace

std::vector<std::string> map_file_candidates(std::uint32_t dataId, const std::string& deviceType) {
    const std::string id = boost::lexical_cast<std::string>(dataId);
    std::vector<std::string> names;
    names.reserve(std::size(kCandidates));
    for (const Candidate& candidate : kCandidates)
        names.push_back(candidate.directory + (candidate.stem == Stem::DataId ? id : deviceType) +
                        candidate.extension);
    return names;
}

std::string find_map_file(std::uint32_t dataId, const std::string& deviceType) {
    // The range-for keeps the returned vector alive until the loop ends, so name stays valid while
    // it is tested and copied out.
    for (const std::string& name : map_file_candidates(dataId, deviceType)) {
        switch (map_file_kind(name)) {
            case MapFileKind::Regular:
                return name;
            case MapFileKind::Other:
                // A FIFO would block the read for ever, a device feed it without end.
                host_lines::map_file_skipped(name);
                break;
            case MapFileKind::Missing:
                break;
        }
    }
    return {};
}

}  // namespace config
