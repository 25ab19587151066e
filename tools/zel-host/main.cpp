// zel-host: loads zel.so as the host application does and drives its devices over
// serial lines. Answers on standard output, one JSON line per command; everything else
// (the plug-in's own lines, status, trace) on standard error.
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
    // Before any thread; MALLOC_ARENA_MAX in the environment still decides where it is set.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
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
