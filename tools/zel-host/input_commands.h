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

// The commands of standard input: their word, how each is written and what it does. The
// parser knows the words by this table, and --help lists it.
struct CommandSyntax {
    Command::Kind kind;
    const char* word;
    const char* syntax;
    const char* meaning;
};
inline constexpr CommandSyntax kCommands[] = {
    {Command::Kind::Poll, "poll", "poll", "runs one round now"},
    {Command::Kind::Snapshot, "snapshot", "snapshot", "the snapshot as command 801 gives it"},
    {Command::Kind::Control, "control", "control CMD [text PAYLOAD | words W1 W2 ...]",
     "DeviceIoControl(CMD) with the bytes of PAYLOAD, 16-bit words, or no input"},
    {Command::Kind::Result, "result", "result", "the last write's outcome (-1 pending, 1 confirmed, 3 failed)"},
    {Command::Kind::Value, "value", "value NAME",
     "what the plug-in's Get_Value answers: never a value, only why not (数据未就绪 no data yet, 数据已超时 "
     "data timed out, else 不支持变量 not supported); a signal's value is in snapshot or --table"},
    {Command::Kind::Stats, "stats", "stats", "the counters of each unit"},
    {Command::Kind::Quit, "quit", "quit", "ends the runner"},
};
// The commands for --help: one line each, and the rule of the unit's data id.
std::string commands_help();

// The longest command line taken, in bytes without its line end: room for a control
// command of 400,000 words. A longer line is refused as a whole.
constexpr std::size_t kMaxCommandLine = 4 * 1024 * 1024;

// Throws std::invalid_argument with a reason a person can act on.
Command parse_command(const std::string& line, bool multiUnit);

}  // namespace zelhost
