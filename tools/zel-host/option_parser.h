#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zelhost {

// What the command line gave, option by option, as written, with each value checked by its
// option's rule; no file is read yet. Throws std::invalid_argument with the reason: "--baud
// must be one of 1200, ..., not \"0x2580\"".
struct GivenOptions {
    std::map<std::string, std::string> values;  // valued options, the last of each
    std::set<std::string> flags;                 // flags given
    std::vector<std::string> simulatorArgs;      // every --sim-arg, in order
    std::vector<std::string> exportSpan;         // --export FROM TO: the two, as written
    bool help = false;
};
GivenOptions read_options(int argc, char** argv);

// The text of --help: the options (the line and master settings with what they take, from
// their one table) and the commands of standard input.
std::string usage();

}  // namespace zelhost
