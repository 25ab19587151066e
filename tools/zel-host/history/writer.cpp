/*
 * Takes rounds, failures and events from other threads into a bounded queue under mutex_, and
 * turns them into SQLite rows on one writer thread. That thread swaps the queue out, works each
 * item into per-unit state (alarm changes, silences, minute aggregates, rounds in full), and
 * writes what has gathered in one transaction per commit interval. Once the thread runs, that
 * state and the pending minutes and events belong to it alone, so it works on them without the
 * lock. open() prepares the database and the state of earlier runs before starting the thread;
 * close() has it commit the rest before the database goes.
 */
#include "writer.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <sstream>
#include <sqlite3.h>
#include <unistd.h>
#include "catalogue.h"
#include "chunk_codec.h"

namespace zelhost::history {

namespace {

using Clock = std::chrono::steady_clock;

// Old rows are deleted this often (and at the first commit).
constexpr std::int64_t kRetentionEveryMs = 10 * 60 * 1000;
// A double because the settings may be fractions: 0.1 hours gives 360000 ms.
constexpr double kMsPerHour = 3600.0 * 1000.0;
// The queue's room at the start (of its limit): 10 s of 16 units a round a second, some 150 kB.
constexpr std::size_t kQueueRoomAtStart = 256;
constexpr double kMsPerDay = 24 * kMsPerHour;

// The wall clock stamps what is stored and decides retention; commits are paced by the steady
// Clock instead, so that setting the system time neither delays nor hurries them.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// To a tenth of a second: 83400 ms gives "83.4 s".
std::string seconds_text(std::int64_t ms) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << static_cast<double>(ms) / 1000.0 << " s";
    return text.str();
}

// Copied rather than cast: the bytes may lie at any offset of a longer buffer, with no promise of
// the record's alignment.
zel_Data_t record_of(const std::uint8_t* bytes) {
    zel_Data_t record;
    std::memcpy(record::bytes(record), bytes, record::kSize);
    return record;
}

}  // namespace

// path_ is made from the member settings_, not from the parameter, which has been moved from by
// then; settings_ must therefore stay declared before path_.
Writer::Writer(Settings settings, Note note)
    : settings_(std::move(settings)), note_(std::move(note)), path_(database_path(settings_.directory)) {}

// Does nothing more when close() has already been called.
Writer::~Writer() { close(); }

// The order matters: units are resumed and the start event added while no other thread exists, so
// neither needs the lock. Whatever they leave pending goes out with the first commit.
void Writer::open() {
    std::error_code error;
    std::filesystem::create_directories(settings_.directory, error);
    if (error) throw std::runtime_error("--history " + settings_.directory + ": " + error.message());
    open_database();
    if (!db_) throw std::runtime_error("--history " + settings_.directory + ": no database can be made there");
    resume_units();
    // Room for the rounds of a commit interval of a few units from the start; more comes
    // as it is needed, up to the queue's limit.
    queue_.reserve(std::min(settings_.queueLimit, kQueueRoomAtStart));
    // Reserved as well because run() swaps the two buffers, so each serves in turn as the queue.
    taken_.reserve(std::min(settings_.queueLimit, kQueueRoomAtStart));
    add_event(wall_ms(), 0, kinds::kStarted, "", "", "zel-host started");
    thread_ = std::thread([this] { run(); });
    // Named, so that its share of the process (its writes among them) can be told apart.
    pthread_setname_np(thread_.native_handle(), "zel-history");
}

// The database, or a new one in place of one that cannot be opened or is damaged; a
// directory where none can be made at all leaves db_ empty (the reason told).
void Writer::open_database() {
    // The old connection goes first, so that a failure below leaves db_ empty and not pointing at
    // a file that was moved away.
    db_.reset();
    try {
        db_ = std::make_unique<Database>(path_, Database::Mode::Writer);
        return;
    } catch (const SqlError& e) {
        // The low byte of an extended SQLite code is its primary code: 266, a failed read, gives
        // 10, SQLITE_IOERR. Other errors say nothing against the file itself, so it stays where it
        // is.
        if (!e.damaged() && (e.code & 0xff) != SQLITE_CANTOPEN && (e.code & 0xff) != SQLITE_IOERR) {
            note_("zel-host: history " + path_ + ": " + e.what());
            return;
        }
        // With no file there, the trouble lies with the directory or its rights, and there is
        // nothing to move aside.
        if (::access(path_.c_str(), F_OK) != 0) {
            note_("zel-host: history " + path_ + ": " + e.what());
            return;
        }
        const std::string aside = move_aside(path_);
        // A reader that watches this count learns from the change that its connection belongs to
        // the old file.
        ++generation_;
        note_("zel-host: history " + path_ + " moved aside to " + aside + ": " + e.what() + "; a new one begun");
    }
    // Reached only after a move aside. If this fails too, db_ stays empty: open() turns that into
    // an exception, commit() into dropped batches.
    try {
        db_ = std::make_unique<Database>(path_, Database::Mode::Writer);
    } catch (const SqlError& e) {
        note_("zel-host: history " + path_ + ": " + e.what());
    }
}

// After a restart: each unit's last record, for its alarms to be compared with; and the
// minutes since the last one written, made again from the rounds kept (a minute is
// written once it is over, so the one a stop or kill cut into is made whole here).
void Writer::resume_units() {
    // The start of each unit's latest chunk, which is needed below even when all its minutes have
    // been written.
    Statement units(db_->handle(), "SELECT unit, MAX(first_ms) FROM rounds GROUP BY unit");
    std::vector<std::pair<unsigned int, std::int64_t>> found;
    while (units.step()) found.emplace_back(static_cast<unsigned int>(units.integer(0)), units.integer(1));
    for (const auto& [dataId, lastChunk] : found) {
        UnitState& unit = units_[dataId];
        Statement minutes(db_->handle(), "SELECT MAX(minute) FROM minutes WHERE unit = ?");
        minutes.bind(1, static_cast<std::int64_t>(dataId));
        const bool anyMinute = minutes.step() && !minutes.null(0);
        // The start of the first minute not yet written: with 100 as the last one, 101 *
        // kMinuteMs. Without any, INT64_MIN takes in every chunk kept.
        const std::int64_t fromMs = anyMinute ? (minutes.integer(0) + 1) * MinuteAggregate::kMinuteMs : INT64_MIN;
        Statement chunks(db_->handle(),
                         "SELECT first_ms, count, records FROM rounds WHERE unit = ? AND last_ms >= ? ORDER BY first_ms");
        // The smaller of the two, so that the latest chunk is read in any case: its last record is
        // the one the next round's alarms are compared with. A chunk that straddles fromMs is
        // found too, by its last_ms.
        chunks.bind(1, static_cast<std::int64_t>(dataId)).bind(2, std::min(fromMs, lastChunk));
        std::vector<std::int64_t> times;
        std::vector<std::uint8_t> records;
        while (chunks.step()) {
            // A chunk that cannot be decoded is passed over; the others still count.
            if (!decode_rounds(chunks.blob(2), chunks.integer(0), static_cast<std::size_t>(chunks.integer(1)),
                               record::kSize, times, records))
                continue;
            for (std::size_t i = 0; i < times.size(); ++i) {
                const zel_Data_t record = record_of(&records[i * record::kSize]);
                unit.previous = record;
                unit.hasPrevious = true;
                // Rounds of minutes already written serve only as the previous record. Added here,
                // those of a chunk that begins inside such a minute would replace its whole row
                // with a partial one.
                if (times[i] < fromMs) continue;
                if (!unit.minute.empty() && MinuteAggregate::minute_of(times[i]) != unit.minute.minute()) {
                    // Left for the first commit. The last minute found stays open in unit.minute,
                    // and take_round goes on filling it.
                    minutes_.push_back({dataId, unit.minute.minute(), unit.minute.rounds(), encode_minute(unit.minute.stats())});
                    unit.minute.clear();
                }
                unit.minute.add(times[i], record);
            }
        }
    }
}

// Without a running thread (open() failed, or close() was called before) there is nothing to end.
// The database is closed only after the join, since the thread's last commit still uses it.
void Writer::close() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    db_.reset();
}

// Returns false when the item is not kept, either because the writer is stopping or because the
// queue is full. The lock is held only for the bookkeeping and the move, never during a write to
// the disk.
bool Writer::push(Item&& item) {
    bool wakeNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        if (queue_.size() >= settings_.queueLimit) {
            (item.kind == Item::Kind::Event ? droppedEvents_ : droppedRounds_)++;
            // Only a lost round leaves a hole in the unit's data; the mark becomes the gap flag of
            // its state when the writer next takes the queue.
            if (item.kind == Item::Kind::Round) droppedUnits_[item.dataId] = true;
            return false;
        }
        queue_.push_back(std::move(item));
        // The writer takes the queue at each commit; only a queue filling up wakes it sooner.
        wakeNow = queue_.size() == settings_.queueLimit / 2;
    }
    // Equality makes this fire once per filling, at the 1024th item with a limit of 2048, and not
    // for each item after it. Notified outside the lock, so that the writer does not wake only to
    // wait for it.
    if (wakeNow) wake_.notify_one();
    return true;
}

void Writer::round(unsigned int dataId, std::int64_t timeMs, const std::uint8_t* record, std::int64_t staleAfterMs) {
    Item item;
    item.kind = Item::Kind::Round;
    item.dataId = dataId;
    item.timeMs = timeMs;
    item.staleAfterMs = staleAfterMs;
    // The caller's buffer must hold at least record::kSize bytes, and is free again once this
    // returns.
    std::memcpy(item.record.data(), record, record::kSize);
    push(std::move(item));
}

void Writer::round_failed(unsigned int dataId, std::int64_t timeMs, const std::string& why, bool lostPort) {
    Item item;
    item.kind = Item::Kind::Failed;
    item.dataId = dataId;
    item.timeMs = timeMs;
    item.lostPort = lostPort;
    // The reason travels in the event's text, though the item is no event; take() makes one of it
    // only if the unit was answering until now.
    item.event.text = why;
    push(std::move(item));
}

void Writer::event(Event event) {
    Item item;
    item.kind = Item::Kind::Event;
    item.event = std::move(event);
    push(std::move(item));
}

void Writer::run() {
    const auto interval = std::chrono::milliseconds(static_cast<long>(settings_.commitSeconds * 1000.0));
    Clock::time_point nextCommit = Clock::now() + interval;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The wait gives up mutex_, so pushes go on meanwhile. It ends at the commit time, on
        // stopping, or with the queue half full; in the last case the items are taken in, but the
        // commit still waits for its time.
        wake_.wait_until(lock, nextCommit, [this] { return stopping_ || queue_.size() >= settings_.queueLimit / 2; });
        // taken_ is empty here, so the queue gets an empty buffer with its room kept, and the lock
        // is held only for a swap.
        taken_.swap(queue_);
        for (const auto& [dataId, dropped] : droppedUnits_) units_[dataId].gapBefore = dropped;
        droppedUnits_.clear();
        // Read under the same lock as the swap: what was pushed before stopping_ was set is in
        // taken_, and push() refuses what comes later, so the last pass misses nothing.
        const bool last = stopping_;
        const std::uint64_t dropped = droppedRounds_ + droppedEvents_;
        const std::uint64_t droppedRounds = droppedRounds_, droppedEvents = droppedEvents_;
        lock.unlock();
        for (Item& item : taken_) take(item);
        taken_.clear();
        // The counts run on from the start and are never reset, so a note is due only when they
        // have grown since the last one.
        if (dropped != queueDropsTold_) {
            note_("zel-host: history: the queue was full (the disk did not keep up): " + std::to_string(droppedRounds) +
                  " rounds and " + std::to_string(droppedEvents) + " events not kept so far");
            queueDropsTold_ = dropped;
        }
        if (last || Clock::now() >= nextCommit) {
            if (last) add_event(wall_ms(), 0, kinds::kStopped, "", "", "zel-host stopped");
            commit();
            nextCommit = Clock::now() + interval;
        }
        lock.lock();
        if (last) return;
    }
}

void Writer::add_event(std::int64_t timeMs, unsigned int dataId, const char* kind, std::string signal,
                       std::string reference, std::string text) {
    Event event;
    event.timeMs = timeMs;
    event.dataId = dataId;
    // Unit 0 is a possible unit number too, so the kind decides: only the start and stop events
    // are the runner's own, and are stored with a NULL unit.
    event.runnerWide = dataId == 0 && (std::strcmp(kind, kinds::kStarted) == 0 || std::strcmp(kind, kinds::kStopped) == 0);
    event.kind = kind;
    event.signal = std::move(signal);
    event.reference = std::move(reference);
    event.text = std::move(text);
    events_.push_back(std::move(event));
}

void Writer::take(Item& item) {
    switch (item.kind) {
        case Item::Kind::Round: take_round(item); break;
        case Item::Kind::Failed: {
            UnitState& unit = units_[item.dataId];
            // A lost port is the line's event; the unit is not to blame for it.
            if (item.lostPort || unit.notAnswering) break;
            // Further failures stay silent until a good round clears this, so a unit that fails
            // fifty times in a row gives one event, dated at the first.
            unit.notAnswering = true;
            unit.notAnsweringSince = item.timeMs;
            add_event(item.timeMs, item.dataId, kinds::kNotAnswering, "", "", item.event.text);
            break;
        }
        case Item::Kind::Event: events_.push_back(std::move(item.event)); break;
    }
}

void Writer::take_round(const Item& item) {
    UnitState& unit = units_[item.dataId];
    const zel_Data_t record = record_of(item.record.data());
    if (unit.notAnswering) {
        unit.notAnswering = false;
        add_event(item.timeMs, item.dataId, kinds::kAnswering, "", "",
                  "answering again after " + seconds_text(item.timeMs - unit.notAnsweringSince));
    }
    // Each alarm point that changed since the unit's last good round; at the unit's first
    // round ever, those that are raised.
    for (const CatalogueSignal& signal : catalogue()) {
        if (!signal.alarm) continue;
        const bool now = signal.value(record) != 0;
        // Without a previous record each alarm counts as not raised, so a first round reports the
        // raised ones and no cleared ones.
        const bool before = unit.hasPrevious && signal.value(unit.previous) != 0;
        if (now == before) continue;
        add_event(item.timeMs, item.dataId, now ? kinds::kAlarmRaised : kinds::kAlarmCleared, signal.name,
                  signal.reference, signal.name + (now ? " raised" : " cleared"));
    }
    // Replaced only after the comparison above, which needs the old record.
    unit.previous = record;
    unit.hasPrevious = true;
    // Any other minute closes this one, an earlier one included, as after the wall clock was set
    // back. A minute is thus closed by the next round and not by the time passing.
    if (!unit.minute.empty() && MinuteAggregate::minute_of(item.timeMs) != unit.minute.minute()) {
        minutes_.push_back({item.dataId, unit.minute.minute(), unit.minute.rounds(), encode_minute(unit.minute.stats())});
        unit.minute.clear();
    }
    unit.minute.add(item.timeMs, record);
    // times and records run in parallel: the record of times[i] starts at i * record::kSize.
    unit.times.push_back(item.timeMs);
    unit.records.insert(unit.records.end(), item.record.begin(), item.record.end());
    unit.staleAfterMs = item.staleAfterMs;
}

// Every way out leaves the batch either written or dropped, so a failing disk cannot make the
// memory grow without end.
void Writer::commit() {
    if (!db_) {
        drop_batch();
        return;
    }
    try {
        write_batch();
        if (noRoom_) {
            note_("zel-host: history resumed after " + seconds_text(wall_ms() - noRoomSinceMs) + ": " +
                  std::to_string(roundsLost_) + " rounds were not kept while there was no room");
            noRoom_ = false;
            roundsLost_ = 0;
        }
        return;
    } catch (const SqlError& e) {
        // The result is ignored: if BEGIN itself failed there is no transaction to roll back, and
        // that does no harm.
        sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        if (e.no_room()) {
            // Told once, at the first failure; later ones only add to the count until a batch
            // succeeds.
            if (!noRoom_)
                note_("zel-host: history stopped: no room for " + path_ + " (" + e.what() +
                      "); polling goes on, and the history resumes when there is room");
            if (!noRoom_) noRoomSinceMs = wall_ms();
            noRoom_ = true;
            drop_batch();
            return;
        }
        if (e.damaged()) {
            const std::string aside = move_aside(path_);
            ++generation_;
            note_("zel-host: history " + path_ + " moved aside to " + aside + ": " + e.what() + "; a new one begun");
            open_database();
        } else {
            note_(std::string("zel-host: history: ") + e.what() + "; polling goes on");
        }
    }
    // Once more into the new database; what fails again is dropped.
    if (db_) {
        try {
            write_batch();
            return;
        } catch (const SqlError& e) {
            sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            note_(std::string("zel-host: history: ") + e.what() + "; polling goes on");
        }
    }
    drop_batch();
}

// All or nothing: the batch in memory is cleared only after COMMIT, so when a statement throws,
// commit() can try the same batch again or drop it.
void Writer::write_batch() {
    sqlite3* db = db_->handle();
    // Takes the write lock at once, so that a competing writer shows here and not halfway through
    // the batch.
    db_->exec("BEGIN IMMEDIATE");
    {
        Statement rounds(db, "INSERT OR REPLACE INTO rounds VALUES (?, ?, ?, ?, ?, ?, ?)");
        // One row per unit and commit: at a round a second and a commit every 10 s, about ten
        // rounds in one blob, with the first and last times beside it for searching.
        for (auto& [dataId, unit] : units_) {
            if (unit.times.empty()) continue;
            rounds.bind(1, static_cast<std::int64_t>(dataId))
                .bind(2, unit.times.front())
                .bind(3, unit.times.back())
                .bind(4, static_cast<std::int64_t>(unit.times.size()))
                .bind(5, unit.staleAfterMs)
                .bind(6, static_cast<std::int64_t>(unit.gapBefore ? 1 : 0))
                .bind_blob(7, encode_rounds(unit.times, unit.records, record::kSize));
            rounds.step();
            rounds.reset();
        }
        Statement minutes(db, "INSERT OR REPLACE INTO minutes VALUES (?, ?, ?, ?)");
        for (const ClosedMinute& minute : minutes_) {
            minutes.bind(1, static_cast<std::int64_t>(minute.dataId))
                .bind(2, minute.minute)
                .bind(3, static_cast<std::int64_t>(minute.rounds))
                .bind_blob(4, minute.stats);
            minutes.step();
            minutes.reset();
        }
        Statement events(db, "INSERT INTO events(time_ms, unit, kind, signal, reference, text) VALUES (?, ?, ?, ?, ?, ?)");
        for (const Event& event : events_) {
            events.bind(1, event.timeMs);
            if (event.runnerWide) events.bind_null(2);
            else events.bind(2, static_cast<std::int64_t>(event.dataId));
            events.bind(3, event.kind).bind(4, event.signal).bind(5, event.reference).bind(6, event.text);
            events.step();
            events.reset();
        }
        const std::int64_t now = wall_ms();
        // Inside the transaction, so the deletions become visible together with the new rows.
        if (now >= nextRetentionMs_) apply_retention(now);
    }
    db_->exec("COMMIT");
    for (auto& [dataId, unit] : units_) {
        // Cleared only where a chunk has carried the flag to the disk; a unit without rounds in
        // this batch keeps it for its next chunk.
        if (!unit.times.empty()) unit.gapBefore = false;
        unit.times.clear();
        unit.records.clear();
    }
    minutes_.clear();
    events_.clear();
}

void Writer::drop_batch() {
    for (auto& [dataId, unit] : units_) {
        roundsLost_ += unit.times.size();
        // The unit's next chunk will then say that rounds are missing before it. The open minute
        // is left alone, so the dropped rounds still count in its aggregate.
        if (!unit.times.empty()) unit.gapBefore = true;
        unit.times.clear();
        unit.records.clear();
    }
    minutes_.clear();
    events_.clear();
}

void Writer::apply_retention(std::int64_t nowMs) {
    sqlite3* db = db_->handle();
    // By the chunk's last round: a chunk that straddles the limit stays whole until its newest
    // round is too old. 48 hours make 172800000 ms.
    Statement rounds(db, "DELETE FROM rounds WHERE last_ms < ?");
    rounds.bind(1, nowMs - static_cast<std::int64_t>(settings_.fullResolutionHours * kMsPerHour));
    rounds.step();
    // Minutes and events share this limit. 28 days are 2419200000 ms, more than a signed 32-bit
    // number holds, hence the 64-bit arithmetic.
    const std::int64_t oldest = nowMs - static_cast<std::int64_t>(settings_.minuteDays * kMsPerDay);
    Statement minutes(db, "DELETE FROM minutes WHERE minute < ?");
    // The minute that contains the limit is itself kept, since only smaller numbers are deleted.
    minutes.bind(1, MinuteAggregate::minute_of(oldest));
    minutes.step();
    Statement events(db, "DELETE FROM events WHERE time_ms < ?");
    events.bind(1, oldest);
    events.step();
    nextRetentionMs_ = nowMs + kRetentionEveryMs;
}

}  // namespace zelhost::history
