#pragma once
#include <cstddef>
#include <string>

namespace zelhost {

// One line of the runner's standard input.
//   poll | snapshot | result | stats | quit
//   control CMD [text PAYLOAD | words W1 W2 ...]
//   value NAME
// With several units each command but stats and quit takes the unit's data id first
// (stats without one answers for every unit).
struct Command {
    enum class Kind { Poll, Snapshot, Control, Result, Value, Stats, Quit };
    Kind kind = Kind::Poll;
    std::string name;  // the command's word, for the answer
    bool hasUnit = false;
    unsigned int dataId = 0;
    int control = 0;    // DeviceIoControl command number
    std::string input;  // its input bytes: the text as given, or the words in processor order
    std::string valueName;
};

// The longest command line taken, in bytes without its line end: room for a control
// command of 400,000 words. A longer line is refused as a whole.
constexpr std::size_t kMaxCommandLine = 4 * 1024 * 1024;

// Throws std::invalid_argument with a reason a person can act on.
Command parse_command(const std::string& line, bool multiUnit);

}  // namespace zelhost
