/*
 * Turns one line of text into a Command, or throws std::invalid_argument with a message naming
 * what was wrong. The line is consumed from the left: next_word cuts words off a shared remainder,
 * first the command name, then the unit's data id when several units are served, then whatever
 * that kind of command takes. The order matters, because the free-text arguments are simply what
 * is left of the line.
 */
#include "command_line.h"
#include "integer_text.h"
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zelhost {

namespace {

// Splits off the next word; rest keeps everything after the blank that ends it.
bool next_word(std::string& rest, std::string& word) {
    // Leading blanks are skipped, but only one blank after the word is dropped: "text  a b" gives
    // "text" and leaves " a b". When no word is left, word keeps its old value.
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) {
        rest.clear();
        return false;
    }
    const std::size_t end = rest.find_first_of(" \t", start);
    word = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return true;
}


}  // namespace

Command parse_command(const std::string& text, bool multiUnit) {
    std::string rest = text;
    // A line ending in CR LF may still carry its CR, which next_word does not count as a blank;
    // "quit\r" would be an unknown command.
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    Command command;
    if (!next_word(rest, command.name)) throw std::invalid_argument("empty command");
    using Kind = Command::Kind;
    const std::string& word = command.name;
    if (word == "poll") command.kind = Kind::Poll;
    else if (word == "snapshot") command.kind = Kind::Snapshot;
    else if (word == "control") command.kind = Kind::Control;
    else if (word == "result") command.kind = Kind::Result;
    else if (word == "value") command.kind = Kind::Value;
    else if (word == "stats") command.kind = Kind::Stats;
    else if (word == "quit") command.kind = Kind::Quit;
    else throw std::invalid_argument("unknown command \"" + word + "\" (poll, snapshot, control, result, value, stats, quit)");

    std::string token;
    // Handled before the data id, so quit takes none even with several units.
    if (command.kind == Kind::Quit) {
        if (next_word(rest, token)) throw std::invalid_argument("quit takes nothing");
        return command;
    }
    if (multiUnit) {
        // Stats alone may omit the id; hasUnit then stays as Command initialised it.
        std::string probe = rest;
        if (next_word(probe, token)) {
            command.hasUnit = true;
            command.dataId = static_cast<unsigned int>(to_integer("the data id", token, 0, UINT_MAX, 0));
            rest = probe;
        } else if (command.kind != Kind::Stats) {
            throw std::invalid_argument(word + " needs the unit's data id first");
        }
    }
    switch (command.kind) {
        case Kind::Control: {
            if (!next_word(rest, token)) throw std::invalid_argument("control needs a command number");
            command.control = static_cast<int>(to_integer("the control command", token, INT_MIN, INT_MAX, 0));
            std::string form;
            if (!next_word(rest, form)) return command;  // no input
            if (form == "text") {
                // With "control 5 text", the input is empty.
                command.input = rest;  // byte for byte, blanks inside included
            } else if (form == "words") {
                std::vector<std::uint16_t> words;
                while (next_word(rest, token))
                    words.push_back(static_cast<std::uint16_t>(to_integer("a word", token, 0, 0xFFFF, 0)));
                // Two bytes per word in the machine's own byte order: 0x1234 becomes 34 12 on a
                // little-endian one. "words" with no numbers gives an empty input and skips the
                // copy.
                command.input.resize(words.size() * 2);
                if (!words.empty()) std::memcpy(&command.input[0], words.data(), command.input.size());
            } else {
                throw std::invalid_argument("control CMD takes \"text PAYLOAD\" or \"words W1 W2 ...\", not \"" + form + "\"");
            }
            return command;
        }
        case Kind::Value: {
            const std::size_t start = rest.find_first_not_of(" \t");
            if (start == std::string::npos) throw std::invalid_argument("value needs a signal name");
            // The name runs to the end of the line, so blanks inside or after it belong to it.
            command.valueName = rest.substr(start);
            return command;
        }
        default:
            if (next_word(rest, token)) throw std::invalid_argument(word + " takes nothing more, not \"" + token + "\"");
            return command;
    }
}

}  // namespace zelhost
