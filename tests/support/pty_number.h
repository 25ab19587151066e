#pragma once
// A pseudo-terminal under a given name: the number a pair just let go of. openpty hands out
// the lowest free number, so the misses are kept open (taking the numbers below it) until
// the name comes; another process may take it first, which `tries` bounds.
#include <memory>
#include <string>
#include <vector>

namespace test {

// Makes objects of T (anything with path(), e.g. PtySlave) until one is at `path`; nullptr
// when none was within `tries`.
template <class T, class Setup>
std::unique_ptr<T> make_at(const std::string& path, Setup&& setup, int tries = 64) {
    std::vector<std::unique_ptr<T>> misses;
    for (int i = 0; i < tries; ++i) {
        auto made = std::make_unique<T>();
        if (made->path() == path) {
            setup(*made);
            return made;
        }
        misses.push_back(std::move(made));
    }
    return nullptr;
}

}  // namespace test
