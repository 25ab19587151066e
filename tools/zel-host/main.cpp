// zel-host: loads zel.so as the host application does and drives its devices over
// serial lines. Answers on standard output, one JSON line per command; everything else
// (the plug-in's own lines, status, trace) on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <string>
#include "identity.h"
#include "runner.h"
#include "thread_start.h"
#include "written_files.h"

namespace {

// glibc gives each thread that allocates an arena of its own, up to eight per core: the
// page's server threads, the lines and the writer. Each holds the memory its thread freed,
// so the resident size grew as more of them came into use over hours (about 850 kB an
// hour in a soak), while the heap in use stayed flat. Two arenas serve this load (a few
// allocations per round) without contention: half the anonymous memory, and no growth.
constexpr int kMallocArenas = 2;
// A block of at least this size (a scrape's text and its copy, an answer of the history,
// a live-update stream's whole view) is a mapping of its own, given back whole when freed.
// Left to itself glibc raises this bound to the largest such block freed so far, after
// which those blocks come from the arenas, between the small ones that live for longer,
// and leave pages there that a trim cannot give back.
constexpr int kMallocMmapThreshold = 64 * 1024;
// Free memory at the top of an arena beyond this goes back to the system at once (glibc
// raises it with the bound above, to twice the largest block freed).
constexpr int kMallocTrimThreshold = 128 * 1024;

// One of the allocator's settings, unless the environment sets it (glibc reads its
// variable, MALLOC_ARENA_MAX for one, and the same in GLIBC_TUNABLES).
void set_allocator(int parameter, int value, const char* variable, const char* tunable) {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv(variable) != nullptr || (tunables != nullptr && std::strstr(tunables, tunable) != nullptr)) return;
    mallopt(parameter, value);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread.
    set_allocator(M_ARENA_MAX, kMallocArenas, "MALLOC_ARENA_MAX", "glibc.malloc.arena_max");
    set_allocator(M_MMAP_THRESHOLD, kMallocMmapThreshold, "MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold");
    set_allocator(M_TRIM_THRESHOLD, kMallocTrimThreshold, "MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold");
    zelhost::RunnerConfig config;
    try {
        bool help = false;
        config = zelhost::parse_command_line(argc, argv, help);
        if (help) {
            std::fputs(zelhost::usage().c_str(), stdout);
            return 0;
        }
        if (config.version) {
            std::string text;
            const bool pluginRead = zelhost::version_text(config.plugin, text);
            std::fputs(text.c_str(), stdout);
            return pluginRead ? 0 : 1;
        }
    } catch (const std::exception& e) {
        // One line that names the option, its value and what is allowed; no usage after it.
        std::fprintf(stderr, "zel-host: %s\ntry --help\n", e.what());
        return 2;
    }
    if (config.exportOnly) return zelhost::export_history(config);
    try {
        zelhost::refuse_foreign_files(config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zel-host: %s\n", e.what());
        return 2;
    }
    // The runner's line writer starts its thread as the runner is made: under a tight
    // ulimit that is the first thread to meet it.
    std::optional<zelhost::Runner> made;
    try {
        const std::string output = config.logPath.empty() ? std::string("standard error") : config.logPath;
        zelhost::starting(output + ": the line writer", [&] { made.emplace(std::move(config)); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zel-host: %s\n", e.what());
        return 1;
    }
    zelhost::Runner& runner = *made;
    try {
        runner.start();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::fprintf(stderr, "zel-host: %s\n", e.what());
        runner.shutdown();
        return 1;
    }
    const int status = runner.serve();
    runner.shutdown();
    return status;
}
