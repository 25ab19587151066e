#pragma once
// The history's SQLite database: its schema, its versions, and the few calls the store
// makes, with SQLite's error kinds turned into what the store does about them.
//
// Schema (application_id 0x7a656c68 "zelh", user_version 1):
//   rounds(unit, first_ms, last_ms, count, stale_ms, gap_before, records)  every good
//       round's record, a blob per unit per commit (chunk_codec.h); stale_ms: the age from
//       which the unit's data was stale then (0: never), so that a longer silence between
//       rounds is a gap; gap_before 1: rounds before these were not kept (no room, the
//       queue full), a gap too
//   minutes(unit, minute, rounds, stats)  per unit and minute (Unix seconds / 60): how
//       many rounds, and each signal's minimum, mean and maximum (chunk_codec.h)
//   events(id, time_ms, unit, kind, signal, reference, text)  unit NULL: zel-host's own
//   signals(id, name, reference, unit, decimals, texts)  the catalogue, for a reader with
//       sqlite3 alone: id is the signal's column in the minute blobs
// Times are ms (minutes: minutes) since the Unix epoch, UTC.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace zelhost::history {

inline constexpr int kSchemaVersion = 1;
inline constexpr std::int32_t kApplicationId = 0x7a656c68;
inline constexpr const char* kDatabaseName = "history.db";
// What every SQLite database file begins with, its NUL included.
inline constexpr char kSqliteFileHead[] = "SQLite format 3";
inline constexpr std::size_t kSqliteFileHeadSize = sizeof kSqliteFileHead;  // 16

// Whether a file at the database's path that begins with these bytes (up to
// kSqliteFileHeadSize of them) may be a database of ours, sound or damaged: SQLite's head,
// or NUL bytes only, as a power cut leaves blocks that the disk never got to write. Anything
// else is no database at all, and nobody's history of ours. Inline: the runner checks the
// path before it opens the module that holds SQLite.
inline bool begins_as_database(const std::string& start) {
    if (start.compare(0, std::string::npos, kSqliteFileHead, kSqliteFileHeadSize) == 0) return true;
    return start.find_first_not_of('\0') == std::string::npos;
}

// A failed SQLite call: its result code, the system's errno behind it, and the message.
struct SqlError : std::runtime_error {
    SqlError(const std::string& what, int code, int systemErrno)
        : std::runtime_error(what), code(code), systemErrno(systemErrno) {}
    int code;
    int systemErrno;
    // No room to write: the disk or a quota full, a file-size limit reached.
    bool no_room() const;
    // The file is no database of ours, or is damaged.
    bool damaged() const;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, const std::string& text);
    Statement& bind_blob(int index, const std::string& bytes);
    Statement& bind_null(int index);
    // True while there is a row; throws SqlError.
    bool step();
    // Ready to be bound and stepped again.
    void reset();
    std::int64_t integer(int column) const;
    double real(int column) const;
    bool null(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    enum class Mode { Writer, Reader };
    // Opens the file; the writer makes the schema on a new one. Throws SqlError, and for a
    // file of another kind or version SqlError with damaged() true.
    Database(const std::string& path, Mode mode);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql);
    sqlite3* handle() { return db_; }
    // Throws the last error of the connection as SqlError, naming what was being done.
    [[noreturn]] void fail(const std::string& doing);

private:
    void make_schema();
    sqlite3* db_ = nullptr;
};

// DIR/history.db, and a damaged one moved aside to DIR/history.db.damaged-YYYYMMDDTHHMMSSZ
// (with its -wal and -shm): the name it now has.
std::string database_path(const std::string& directory);
std::string move_aside(const std::string& path);

}  // namespace zelhost::history
