#include "thread_start.h"
#include <pthread.h>
#include <sys/resource.h>

namespace zelhost {

namespace {

std::string kilobytes(rlim_t bytes) { return std::to_string(bytes / 1024) + " kB"; }

}  // namespace

// A thread's stack is reserved whole, so the address space is the limit it meets first.
std::string thread_start_text(const std::system_error& e) {
    std::string text = e.what();
    std::size_t stack = 0;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
    rlimit space{}, tasks{};
    ::getrlimit(RLIMIT_AS, &space);
    ::getrlimit(RLIMIT_NPROC, &tasks);
    text += ": no room for a thread";
    if (stack > 0) text += " and its " + kilobytes(stack) + " of stack";
    if (space.rlim_cur != RLIM_INFINITY)
        text += " in an address space limited to " + kilobytes(space.rlim_cur) + " (ulimit -v)";
    else if (tasks.rlim_cur != RLIM_INFINITY)
        text += " among the " + std::to_string(tasks.rlim_cur) + " threads and processes allowed (ulimit -u)";
    return text;
}

}  // namespace zelhost
