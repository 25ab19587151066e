#pragma once
// Reading the history: the page's API (/api/history, /api/events) and --export, on a
// connection of its own beside the writer's. Every answer is bounded: at most kMaxPoints
// points (the step raised to fit) and kMaxEvents events.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include "database.h"
#include "store.h"

namespace zelhost::history {

inline constexpr std::size_t kMaxPoints = 20000;  // in one answer, all its series together
inline constexpr std::size_t kMaxSeries = 64;
inline constexpr std::size_t kMaxEvents = 5000;
// A span with no `to` ends now; with no `from` it is the hour before `to`.
inline constexpr std::int64_t kDefaultSpanMs = 3600 * 1000;

// A time as the API takes it: Unix seconds ("1767535200", "1767535200.5") or ISO 8601
// ("2027-01-04T14:00:00Z", "...+08:00", "2027-01-04T14:00:00" and "2027-01-04" in local
// time); ms since the epoch, or nothing.
std::optional<std::int64_t> parse_time(const std::string& text);
// "1767535200.123" (or "1767535200" on a whole second).
std::string seconds_text(std::int64_t ms);
// "2027-01-04T14:00:00.123Z".
std::string utc_text(std::int64_t ms);

class Reader {
public:
    // The database at `path`, opened again whenever `generation` changes (moved aside).
    Reader(std::string path, const std::atomic<std::uint64_t>& generation);

    Answer request(const std::string& what, const Arguments& arguments);
    bool export_csv(const std::string& from, const std::string& to, std::FILE* out, std::string& problem);

private:
    Answer history(const Arguments& arguments);
    Answer events(const Arguments& arguments);
    Database* database();  // under mutex_; nullptr while there is none

    std::string path_;
    const std::atomic<std::uint64_t>& generation_;
    std::mutex mutex_;
    std::unique_ptr<Database> db_;
    std::uint64_t openedAt_ = UINT64_MAX;
};

}  // namespace zelhost::history
