#include "database.h"
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <sqlite3.h>
#include "catalogue.h"

namespace zelhost::history {

namespace {

// A connection's page cache, in pages (4 KiB each, as SQLite makes new files). The writer
// touches the right edge of each table and the oldest rows it deletes; the reader walks a
// span's rows once, in key order, and its cache is emptied anyway at the first read after
// a commit of the writer's. So a few dozen pages serve both; a larger cache only filled up
// slowly as the file grew past it, and the resident size crept with it.
constexpr int kCachePages = 64;
// Each connection takes its page cache as one block at its first page and keeps using the
// same pages: emptying and filling it again (the reader, after each commit) allocates
// nothing, and nothing of it is scattered among the process's other allocations.
void take_page_cache_in_one_block() {
    static const bool configured = [] {
        // Refused (SQLITE_MISUSE) once the library is initialised; then the pages come one
        // by one, still no more of them than the cache's size.
        return sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, kCachePages) == SQLITE_OK;
    }();
    (void)configured;
}
// How long a call waits for the other connection's lock (a checkpoint) before it fails.
constexpr int kBusyMs = 2000;
// The write-ahead log is cut back to this size after a checkpoint.
constexpr int kWalLimitBytes = 4 * 1024 * 1024;

SqlError error_of(sqlite3* db, const std::string& doing) {
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    const int system = db ? sqlite3_system_errno(db) : 0;
    return SqlError(doing + ": " + (db ? sqlite3_errmsg(db) : "out of memory"), code, system);
}

std::string texts_of(const CatalogueSignal& signal) {
    std::string joined;
    for (const std::string& text : signal.texts) joined += (joined.empty() ? "" : "|") + text;
    return joined;
}

}  // namespace

bool SqlError::no_room() const {
    if ((code & 0xff) == SQLITE_FULL) return true;
    return (code & 0xff) == SQLITE_IOERR && (systemErrno == ENOSPC || systemErrno == EDQUOT || systemErrno == EFBIG);
}

bool SqlError::damaged() const {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw error_of(db, "preparing a query");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}
Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}
Statement& Statement::bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bind_blob(int index, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::bind_null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::step() {
    const int result = sqlite3_step(stmt_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    const SqlError error = error_of(db_, "writing or reading the history");
    sqlite3_reset(stmt_);
    throw error;
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Statement::null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::string Statement::text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}
std::string Statement::blob(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

Database::Database(const std::string& path, Mode mode) {
    take_page_cache_in_one_block();
    const int flags = mode == Mode::Writer ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const SqlError error = error_of(db_, "opening " + path);
        sqlite3_close(db_);
        db_ = nullptr;
        throw error;
    }
    try {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyMs);
        exec(("PRAGMA cache_size = " + std::to_string(kCachePages)).c_str());
        if (mode == Mode::Writer) {
            // The log takes the commits as appends, and a reader on the other connection
            // never waits for the writer. NORMAL: no sync per commit, only at checkpoints;
            // a killed process loses nothing committed, a power cut at most the commits
            // since the last checkpoint, and the file stays sound either way.
            exec("PRAGMA journal_mode = WAL");
            exec("PRAGMA synchronous = NORMAL");
            exec(("PRAGMA journal_size_limit = " + std::to_string(kWalLimitBytes)).c_str());
            Statement check(db_, "PRAGMA quick_check");
            if (!check.step() || check.text(0) != "ok")
                throw SqlError("the file is damaged (" + check.text(0) + ")", SQLITE_CORRUPT, 0);
        }
        Statement version(db_, "PRAGMA user_version");
        version.step();
        const std::int64_t found = version.integer(0);
        Statement application(db_, "PRAGMA application_id");
        application.step();
        const std::int64_t id = application.integer(0);
        Statement tables(db_, "SELECT count(*) FROM sqlite_master");
        tables.step();
        if (found == 0 && id == 0 && tables.integer(0) == 0 && mode == Mode::Writer) {
            make_schema();
        } else if (found != kSchemaVersion || id != kApplicationId) {
            throw SqlError(id != kApplicationId ? std::string("not a history database of zel-host")
                                                : "schema version " + std::to_string(found) + ", this zel-host reads " +
                                                      std::to_string(kSchemaVersion),
                           SQLITE_NOTADB, 0);
        }
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw error_of(db_, sql);
}

void Database::fail(const std::string& doing) { throw error_of(db_, doing); }

void Database::make_schema() {
    exec("BEGIN");
    exec("CREATE TABLE rounds(unit INTEGER NOT NULL, first_ms INTEGER NOT NULL, last_ms INTEGER NOT NULL,"
         " count INTEGER NOT NULL, stale_ms INTEGER NOT NULL, gap_before INTEGER NOT NULL, records BLOB NOT NULL,"
         " PRIMARY KEY(unit, first_ms)) WITHOUT ROWID");
    exec("CREATE TABLE minutes(unit INTEGER NOT NULL, minute INTEGER NOT NULL, rounds INTEGER NOT NULL,"
         " stats BLOB NOT NULL, PRIMARY KEY(unit, minute)) WITHOUT ROWID");
    exec("CREATE TABLE events(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, unit INTEGER, kind TEXT NOT NULL,"
         " signal TEXT NOT NULL, reference TEXT NOT NULL, text TEXT NOT NULL)");
    exec("CREATE INDEX events_by_time ON events(time_ms)");
    exec("CREATE TABLE signals(id INTEGER PRIMARY KEY, name TEXT NOT NULL, reference TEXT NOT NULL,"
         " unit TEXT NOT NULL, decimals INTEGER NOT NULL, texts TEXT NOT NULL)");
    Statement insert(db_, "INSERT INTO signals VALUES (?, ?, ?, ?, ?, ?)");
    for (const CatalogueSignal& signal : catalogue()) {
        insert.bind(1, static_cast<std::int64_t>(index_of(signal)))
            .bind(2, signal.name)
            .bind(3, signal.reference)
            .bind(4, signal.unit)
            .bind(5, static_cast<std::int64_t>(signal.decimals))
            .bind(6, texts_of(signal));
        insert.step();
        insert.reset();
    }
    exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    exec("COMMIT");
}

std::string database_path(const std::string& directory) { return directory + "/" + kDatabaseName; }

std::string move_aside(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string aside = path + ".damaged-" + stamp;
    // Two in the same second keep apart.
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    std::rename(path.c_str(), aside.c_str());
    for (const char* suffix : {"-wal", "-shm"}) std::rename((path + suffix).c_str(), (aside + suffix).c_str());
    return aside;
}

}  // namespace zelhost::history
