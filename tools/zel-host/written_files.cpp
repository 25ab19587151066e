#include "written_files.h"
#include <stdexcept>
#include "history/database.h"
#include "record_cache.h"
#include "standin/LineRecording.h"
#include "standin/OwnFile.h"

namespace zelhost {

namespace {

// The recording begins with its format's name (then its version). The log is appended to,
// so any regular file is one. The history's database is an SQLite file: one that is damaged
// (a crash, a card's bad sector) is still ours, and the store moves it aside, bytes intact,
// and begins a new one; a file that is no SQLite file at all is nobody's database of ours.
const standin::OwnFileRule kRecordingRule{"a recording", 0, std::numeric_limits<std::uint64_t>::max(),
                                          std::string(standin::LineRecording::kFormat) + " "};
const standin::OwnFileRule kLogRule{"a log file", 0, std::numeric_limits<std::uint64_t>::max(), ""};
const standin::OwnFileRule kHistoryRule{"a history database", 0, std::numeric_limits<std::uint64_t>::max(), "",
                                        history::begins_as_database, history::kSqliteFileHeadSize};

void refuse(const std::string& name, const std::string& path, const standin::OwnFileRule& rule) {
    if (path.empty()) return;
    const std::string foreign = standin::foreign_file(path, rule);
    if (!foreign.empty()) throw std::invalid_argument(name + " " + path + " refused: " + foreign + "; it is never written");
}

}  // namespace

void refuse_foreign_files(const RunnerConfig& config) {
    for (const LineConfig& line : config.lines)
        for (const UnitConfig& unit : line.units)
            refuse("unit " + std::to_string(unit.dataId) + ": cache", unit.cachePath, kCacheFileRule);
    refuse("--record", config.recordPath, kRecordingRule);
    refuse("--log", config.logPath, kLogRule);
    if (!config.history.directory.empty())
        refuse("history", config.history.directory + "/" + history::kDatabaseName, kHistoryRule);
}

}  // namespace zelhost
