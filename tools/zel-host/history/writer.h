#pragma once
// The history's one writer: a bounded queue that the rounds and events go into without
// waiting, and a thread that takes them, derives the alarm and answering events, and
// writes them in one transaction per commit interval. A full disk, a damaged database and
// a full queue are each told in one line; polling never waits for any of them.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "database.h"
#include "minute_stats.h"
#include "record/zel_Data_t.h"
#include "store.h"

namespace zelhost::history {

class Writer {
public:
    Writer(Settings settings, Note note);
    ~Writer();

    // Opens the database (moving a damaged one aside) and starts the thread; throws
    // std::runtime_error where none can be had.
    void open();
    void close();

    void round(unsigned int dataId, std::int64_t timeMs, const std::uint8_t* record, std::int64_t staleAfterMs);
    void round_failed(unsigned int dataId, std::int64_t timeMs, const std::string& why, bool lostPort);
    void event(Event event);

    // Counts the database file moved aside: a reader opens it again when this changes.
    const std::atomic<std::uint64_t>& generation() const { return generation_; }
    const std::string& path() const { return path_; }

private:
    struct Item {
        enum class Kind : std::uint8_t { Round, Failed, Event } kind = Kind::Round;
        unsigned int dataId = 0;
        std::int64_t timeMs = 0, staleAfterMs = 0;
        bool lostPort = false;
        std::array<std::uint8_t, record::kSize> record{};
        Event event;  // for Failed, its text is why
    };
    // What the writer knows of a unit between commits.
    struct UnitState {
        bool hasPrevious = false;
        zel_Data_t previous{};  // the last good round's record: alarms compare with it
        bool notAnswering = false;
        std::int64_t notAnsweringSince = 0;
        MinuteAggregate minute;
        // The rounds since the last commit.
        std::vector<std::int64_t> times;
        std::vector<std::uint8_t> records;
        std::int64_t staleAfterMs = 0;
        bool gapBefore = false;  // rounds of it were not kept since the last commit
    };

    void run();
    bool push(Item&& item);
    void take(Item& item);
    void take_round(const Item& item);
    void commit();
    void write_batch();
    void drop_batch();
    void open_database();
    void resume_units();
    void apply_retention(std::int64_t nowMs);
    void add_event(std::int64_t timeMs, unsigned int dataId, const char* kind, std::string signal,
                   std::string reference, std::string text);

    Settings settings_;
    Note note_;
    std::string path_;
    std::unique_ptr<Database> db_;
    std::atomic<std::uint64_t> generation_{0};

    std::mutex mutex_;
    std::condition_variable wake_;
    // The queue and the batch the writer took from it trade places at each take: both keep
    // their room, so after the first commits a round goes into the queue without an
    // allocation on its line's thread, and the same blocks serve again and again.
    std::vector<Item> queue_;
    bool stopping_ = false;
    std::uint64_t droppedRounds_ = 0, droppedEvents_ = 0;  // under mutex_
    std::map<unsigned int, bool> droppedUnits_;            // under mutex_: whose rounds the queue dropped
    std::thread thread_;

    // The writer thread's own.
    std::vector<Item> taken_;
    std::map<unsigned int, UnitState> units_;
    struct ClosedMinute {
        unsigned int dataId;
        std::int64_t minute;
        std::uint32_t rounds;
        std::string stats;
    };
    std::vector<ClosedMinute> minutes_;
    std::vector<Event> events_;
    bool noRoom_ = false;
    std::int64_t noRoomSinceMs = 0;
    std::uint64_t roundsLost_ = 0;          // while there was no room
    std::uint64_t queueDropsTold_ = 0;      // rounds and events the queue dropped, told so far
    std::int64_t nextRetentionMs_ = 0;
};

}  // namespace zelhost::history
