// A day of one unit's history at a round a second, fed to the store at once (its times a
// second apart, as the runner hands them over): the bytes it takes on disk per unit per day,
// the rows' share, the commits, and the writer's CPU per round. Three units as the
// history meets them: one whose values stand still but for the time stamp, one whose
// values move slowly (as unit-sim's do: a register in a few changes every ten seconds), and
// one whose every measured register is noisy every round (the worst a sensor makes).
//
// With --units N, N units of the kind, each its own rounds at the same times, share the
// database as on a line of N units (their rows interleave in the file).
//
//   history_day [--hours H] [--commit S] [--units N]     (default: 24 hours, every 10 s, 1 unit)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <sys/resource.h>
#include "database.h"
#include "record/record_map.h"
#include "record/zel_Data_t.h"
#include "writer.h"

namespace {

using namespace zelhost::history;

enum class Profile { Steady, Slow, Noisy };
const char* name_of(Profile p) { return p == Profile::Steady ? "steady" : p == Profile::Slow ? "slow" : "noisy"; }

// The input registers the unit measures (temperatures, pressures, speeds, currents, openings).
const int kMeasured[] = {30003, 30004, 30005, 30006, 30007, 30008, 30009, 30011, 30012, 30019, 30020, 30031, 30032,
                         30047, 30049, 30050, 30055, 30057, 30066, 30110, 30113, 30114, 30115, 30116, 30123, 30155,
                         30086, 30090, 30098, 30102, 41001, 41002, 41003, 41004, 41005, 41006, 41007};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double bytesPerDay, roundsPerDay, minutesPerDay, cpuPerRoundUs;
};

std::int64_t table_bytes(Database& db, const char* table) {
    Statement s(db.handle(), "SELECT SUM(pgsize) FROM dbstat WHERE name = ?");
    s.bind(1, std::string(table));
    return s.step() ? s.integer(0) : 0;
}

Result run(Profile profile, double hours, double commitSeconds, unsigned units) {
    char name[] = "/tmp/zel-history-day-XXXXXX";
    const std::string dir = ::mkdtemp(name);
    Settings settings;
    settings.directory = dir;
    settings.commitSeconds = commitSeconds;
    settings.queueLimit = 1u << 30;  // fed faster than any line: nothing dropped
    const std::int64_t rounds = static_cast<std::int64_t>(hours * 3600);
    const std::int64_t start = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count() - rounds * 1000;
    std::mt19937 random(7);
    zel_Data_t record{};
    std::vector<std::uint16_t> value(std::size(kMeasured));
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint16_t>(200 + 13 * i);
    const double cpuBefore = cpu_seconds();
    std::int64_t pagesBefore = 0;
    {
        Writer writer(settings, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        writer.open();
        {
            Database db(writer.path(), Database::Mode::Reader);
            Statement pages(db.handle(), "SELECT page_count - freelist_count FROM pragma_page_count, pragma_freelist_count");
            pages.step();
            pagesBefore = pages.integer(0);
        }
        for (std::int64_t r = 0; r < rounds; ++r) {
            const std::int64_t t = start + r * 1000 + static_cast<std::int64_t>(random() % 40);  // a round's jitter
            const std::time_t seconds = static_cast<std::time_t>(t / 1000);
            std::tm local{};
            localtime_r(&seconds, &local);
            record::put_le16(record, offsetof(zel_Data_t, updateTime), static_cast<std::uint16_t>(local.tm_year + 1900));
            record.updateTime[2] = static_cast<std::uint8_t>(local.tm_mon + 1);
            record.updateTime[3] = static_cast<std::uint8_t>(local.tm_mday);
            record.updateTime[4] = static_cast<std::uint8_t>(local.tm_hour);
            record.updateTime[5] = static_cast<std::uint8_t>(local.tm_min);
            record.updateTime[6] = static_cast<std::uint8_t>(local.tm_sec);
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (profile == Profile::Slow && r % 10 == 0 && random() % 4 == 0)
                    value[i] = static_cast<std::uint16_t>(value[i] + (random() % 3) - 1);
                const int noise = profile == Profile::Noisy ? static_cast<int>(random() % 7) - 3 : 0;
                record::put_le16(record, static_cast<std::size_t>(record::offset_of(kMeasured[i])),
                                 static_cast<std::uint16_t>(value[i] + noise));
            }
            for (unsigned unit = 1; unit <= units; ++unit) {
                // Each unit a little apart from the others, as units are.
                record::put_le16(record, static_cast<std::size_t>(record::offset_of(kMeasured[0])),
                                 static_cast<std::uint16_t>(value[0] + unit));
                writer.round(unit, t, record::bytes(record), 3000);
            }
        }
        writer.close();
    }
    const double cpu = cpu_seconds() - cpuBefore;
    Database db(database_path(dir), Database::Mode::Reader);
    Statement pages(db.handle(), "SELECT page_count - freelist_count, (SELECT page_size FROM pragma_page_size)"
                                 " FROM pragma_page_count, pragma_freelist_count");
    pages.step();
    const double perDay = 24.0 / hours / units;
    Result result{static_cast<double>(pages.integer(0) - pagesBefore) * static_cast<double>(pages.integer(1)) * perDay,
                  static_cast<double>(table_bytes(db, "rounds")) * perDay,
                  static_cast<double>(table_bytes(db, "minutes")) * perDay, cpu / static_cast<double>(rounds * units) * 1e6};
    std::filesystem::remove_all(dir);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    double hours = 24, commit = 10;
    unsigned units = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--hours") == 0) hours = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--commit") == 0) commit = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--units") == 0) units = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    std::printf("%.0f hours at a round a second, %u unit(s), commits every %.0f s (as a day: x %.2f)\n", hours, units,
                commit, 24 / hours);
    std::printf("%-8s %14s %14s %14s %16s\n", "unit", "MB/unit/day", "rounds MB/day", "minutes MB/day",
                "writer us/round");
    for (const Profile profile : {Profile::Steady, Profile::Slow, Profile::Noisy}) {
        const Result r = run(profile, hours, commit, units);
        std::printf("%-8s %14.2f %14.2f %14.2f %16.1f\n", name_of(profile), r.bytesPerDay / 1e6, r.roundsPerDay / 1e6,
                    r.minutesPerDay / 1e6, r.cpuPerRoundUs);
    }
    return 0;
}
