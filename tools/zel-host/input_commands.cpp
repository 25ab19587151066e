/*
 * Turns one line of input into a Command, or throws std::invalid_argument with a text that says
 * what was wrong. The table kCommands drives both the help and the recognition of a command's
 * first word. A single forward cursor then runs over the line: command word, unit id where several
 * units are served, then what the command itself takes. No state is kept between calls.
 */
#include "input_commands.h"
#include "text_rules.h"
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zelhost {

namespace {

// The words of a line, taken from a position that only moves forward, so that a line of
// many words is split in time linear in its length.
struct Words {
    // A reference, so the string must outlive this object; parse_command keeps its trimmed copy in
    // a local for that.
    const std::string& text;
    std::size_t at = 0;

    // The next word; false when only blanks are left.
    bool next(std::string& word) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos) {
            at = text.size();
            return false;
        }
        const std::size_t end = text.find_first_of(" \t", start);
        word.assign(text, start, end == std::string::npos ? std::string::npos : end - start);
        // rest() keeps everything after the one blank that ends the word.
        at = end == std::string::npos ? text.size() : end + 1;
        return true;
    }
    // The cursor never passes the end of the text, so substr cannot throw; with nothing left the
    // result is empty.
    std::string rest() const { return text.substr(at); }
};

}  // namespace

std::string commands_help() {
    std::string text = "Commands (standard input, one per line; with several units each but stats and quit\n"
                       "takes the unit's data id first, e.g. \"poll 101\"):\n";
    for (const CommandSyntax& c : kCommands) {
        std::string line = std::string("  ") + c.syntax;
        // Meanings start at column 48: a line of 12 characters gets 36 blanks, one of 48 or more
        // gets a single blank.
        line += std::string(line.size() < 48 ? 48 - line.size() : 1, ' ');
        text += line + c.meaning + "\n";
    }
    return text;
}

Command parse_command(const std::string& text, bool multiUnit) {
    // One trailing CR is dropped before the length is checked, so a CRLF line may still carry the
    // full kMaxCommandLine bytes.
    const std::size_t length = !text.empty() && text.back() == '\r' ? text.size() - 1 : text.size();
    if (length > kMaxCommandLine)
        throw std::invalid_argument("command line longer than " + std::to_string(kMaxCommandLine) + " bytes");
    const std::string line = text.substr(0, length);
    Words words{line};
    Command command;
    if (!words.next(command.name)) throw std::invalid_argument("empty command");
    using Kind = Command::Kind;
    const std::string& word = command.name;
    bool known = false;
    std::string words_known;
    // Runs through the whole table even after a match, since the error below lists every word.
    for (const CommandSyntax& c : kCommands) {
        words_known += (words_known.empty() ? "" : ", ") + std::string(c.word);
        if (word == c.word) {
            command.kind = c.kind;
            known = true;
        }
    }
    if (!known) throw std::invalid_argument("unknown command \"" + echo_of(word) + "\" (" + words_known + ")");

    std::string token;
    if (command.kind == Kind::Quit) {
        if (words.next(token)) throw std::invalid_argument("quit takes nothing");
        return command;
    }
    // Quit has already returned, so it needs no id; stats alone may leave it out.
    if (multiUnit) {
        if (words.next(token)) {
            command.hasUnit = true;
            command.dataId = static_cast<unsigned int>(to_integer("the data id", token, 0, UINT_MAX, 0));
        } else if (command.kind != Kind::Stats) {
            throw std::invalid_argument(word + " needs the unit's data id first");
        }
    }
    switch (command.kind) {
        case Kind::Control: {
            if (!words.next(token)) throw std::invalid_argument("control needs a command number");
            command.control = static_cast<int>(to_integer("the control command", token, INT_MIN, INT_MAX, 0));
            std::string form;
            if (!words.next(form)) return command;  // no input
            if (form == "text") {
                command.input = words.rest();  // byte for byte, blanks inside included
            } else if (form == "words") {
                std::vector<std::uint16_t> values;
                while (words.next(token))
                    values.push_back(static_cast<std::uint16_t>(to_integer("a word", token, 0, 0xFFFF, 0)));
                command.input.resize(values.size() * 2);
                // The values go in as 16-bit words in the machine's own byte order: "words 1 258"
                // gives 01 00 02 01 on a little-endian host. An empty list is skipped because its
                // data() may be null.
                if (!values.empty()) std::memcpy(&command.input[0], values.data(), command.input.size());
            } else {
                throw std::invalid_argument("control CMD takes \"text PAYLOAD\" or \"words W1 W2 ...\", not \"" + echo_of(form) + "\"");
            }
            return command;
        }
        case Kind::Value: {
            // The name is the rest of the line, not one word, so blanks inside it and at its end
            // are kept.
            const std::size_t start = line.find_first_not_of(" \t", words.at);
            if (start == std::string::npos) throw std::invalid_argument("value needs a signal name");
            command.valueName = line.substr(start);
            return command;
        }
        default:
            // With a single unit an id counts as surplus too: "stats 101" is refused.
            if (words.next(token)) throw std::invalid_argument(word + " takes nothing more, not \"" + echo_of(token) + "\"");
            return command;
    }
}

}  // namespace zelhost
