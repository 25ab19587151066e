#pragma once
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// A program of ours that starts another (a test its tool, zel-host its unit-sim) puts the
// emulator named in ZEL_TEST_EMULATOR (e.g. "qemu-arm -L /") in front of the child's
// command line: the cross-built suite runs where the kernel cannot start an ARM binary.
inline std::vector<std::string> with_emulator(std::vector<std::string> argv) {
    const char* emulator = std::getenv("ZEL_TEST_EMULATOR");
    if (emulator == nullptr || *emulator == '\0') return argv;
    std::istringstream words(emulator);
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    command.insert(command.end(), std::make_move_iterator(argv.begin()), std::make_move_iterator(argv.end()));
    return command;
}

}  // namespace tools
