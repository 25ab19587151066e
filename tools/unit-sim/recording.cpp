// Reading a line recording: the header (format and version, start, run, lines, units),
// then one event a line (a time, the line, tx/rx and hex bytes, or a round), then its end.
#include "recording.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace unit_sim {

namespace {

[[noreturn]] void refuse(std::size_t number, const std::string& what) {
    throw RecordingError("line " + std::to_string(number) + ": " + what);
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Signs, blanks and the empty string all fail, which is stricter than strtoll on its own.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The limit of 12 digits keeps strtoll from overflowing, so errno needs no check. It also bounds
// what callers may ask for: the largest upper limit used here, 999999999999, has exactly 12
// digits. Leading zeros count towards the length.
long long whole(std::size_t number, const std::string& what, const std::string& text, long long low, long long high) {
    if (!all_digits(text) || text.size() > 12) refuse(number, what + " is no whole number: \"" + text + "\"");
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < low || value > high)
        refuse(number, what + " must be from " + std::to_string(low) + " to " + std::to_string(high) + ", not " + text);
    return value;
}

// "KEY=VALUE" words after the first two of a header line.
std::map<std::string, std::string> keys_of(std::size_t number, const std::vector<std::string>& words, std::size_t from) {
    std::map<std::string, std::string> keys;
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) refuse(number, "expected KEY=VALUE, not \"" + words[i] + "\"");
        keys[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return keys;
}

// The result refers into the map passed in, so that map must outlive it; callers keep theirs in a
// local variable.
const std::string& key(std::size_t number, const std::map<std::string, std::string>& keys, const char* name) {
    const auto at = keys.find(name);
    if (at == keys.end()) refuse(number, std::string("no ") + name + "=");
    return at->second;
}

// "12.345678": seconds and six digits of microseconds.
bool time_of(const std::string& text, std::int64_t& us) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos || point == 0 || point > 10 || text.size() != point + 7) return false;
    const std::string seconds = text.substr(0, point), micro = text.substr(point + 1);
    if (!all_digits(seconds) || !all_digits(micro)) return false;
    us = std::strtoll(seconds.c_str(), nullptr, 10) * 1000000 + std::strtoll(micro.c_str(), nullptr, 10);
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void read_line_settings(std::size_t number, const std::vector<std::string>& words, Recording& r) {
    if (words.size() < 2) refuse(number, "a line needs its index");
    // The index must equal the number of lines read so far: the first is 0, the next 1. That rules
    // out gaps and duplicates, so an index in a unit or event can be used directly as a position
    // in r.lines.
    if (whole(number, "the line's index", words[1], 0, 255) != static_cast<long long>(r.lines.size()))
        refuse(number, "line " + words[1] + " out of order: expected line " + std::to_string(r.lines.size()));
    const auto keys = keys_of(number, words, 2);
    RecordedLine line;
    // Only port and localEcho may be missing, and the default of RecordedLine then stays; the
    // other keys are required.
    if (keys.count("port")) line.port = keys.at("port");
    line.baud = static_cast<int>(whole(number, "baud", key(number, keys, "baud"), 1, 4000000));
    const std::string& parity = key(number, keys, "parity");
    if (parity != "N" && parity != "E" && parity != "O") refuse(number, "parity must be N, E or O, not " + parity);
    line.parity = parity[0];
    line.dataBits = static_cast<int>(whole(number, "dataBits", key(number, keys, "dataBits"), 5, 8));
    line.stopBits = static_cast<int>(whole(number, "stopBits", key(number, keys, "stopBits"), 1, 2));
    if (keys.count("localEcho")) line.localEcho = whole(number, "localEcho", keys.at("localEcho"), 0, 1) == 1;
    r.lines.push_back(line);
}

// A unit must come after the line it belongs to, because its index is checked against the lines
// read so far.
void read_unit(std::size_t number, const std::string& text, const std::vector<std::string>& words, Recording& r) {
    if (words.size() < 2) refuse(number, "a unit needs its line's index");
    const long long line = whole(number, "the unit's line", words[1], 0, 255);
    if (line >= static_cast<long long>(r.lines.size())) refuse(number, "unit of line " + words[1] + ", which has no line");
    // The settings are the rest of the line: JSON has blanks of its own.
    const std::size_t settingsAt = text.find(" settings=");
    // Only the part before " settings=" is split into keys. Fragments of JSON such as "1}" hold no
    // "=" and would be refused by keys_of. For this reason the head is split again instead of
    // using words.
    const std::string head = settingsAt == std::string::npos ? text : text.substr(0, settingsAt);
    const auto keys = keys_of(number, words_of(head), 2);
    RecordedUnit unit;
    unit.dataId = static_cast<unsigned>(whole(number, "dataId", key(number, keys, "dataId"), 0, 4294967295LL));
    unit.slave = static_cast<int>(whole(number, "slave", key(number, keys, "slave"), 1, 247));
    unit.timeoutMs = static_cast<int>(whole(number, "timeoutMs", key(number, keys, "timeoutMs"), 1, 60000));
    unit.retries = static_cast<int>(whole(number, "retries", key(number, keys, "retries"), 0, 10));
    // The 10 is the length of " settings=" with its leading blank. What follows is kept unparsed,
    // up to the end of the line.
    if (settingsAt != std::string::npos) unit.settings = text.substr(settingsAt + 10);
    unit.fileLine = number;
    r.lines[static_cast<std::size_t>(line)].units.push_back(unit);
}

// The caller has already parsed the time in words[0] into us. An event may name only a line that
// the header has declared, so event.line is a valid position in r.lines.
void read_event(std::size_t number, std::int64_t us, const std::vector<std::string>& words, Recording& r) {
    if (words.size() < 3) refuse(number, "an event needs its line and what happened");
    RecordedEvent event;
    event.us = us;
    event.line = static_cast<std::size_t>(whole(number, "the event's line", words[1], 0, 255));
    if (event.line >= r.lines.size()) refuse(number, "event of line " + words[1] + ", which the header does not name");
    const std::string& what = words[2];
    if (what == "tx" || what == "rx") {
        event.kind = what == "tx" ? RecordedEvent::Kind::Sent : RecordedEvent::Kind::Received;
        if (words.size() < 4) refuse(number, what + " without bytes");
        for (std::size_t i = 3; i < words.size(); ++i) {
            const std::string& byte = words[i];
            if (byte.size() != 2 || hex_digit(byte[0]) < 0 || hex_digit(byte[1]) < 0)
                refuse(number, "\"" + byte + "\" is no byte in hex (two digits)");
            // The check above has excluded -1, so two digits always combine into one byte: "1f"
            // gives 1 << 4 | 15 = 31.
            event.bytes.push_back(static_cast<std::uint8_t>(hex_digit(byte[0]) << 4 | hex_digit(byte[1])));
        }
    } else if (what == "round") {
        event.kind = RecordedEvent::Kind::Round;
        // The six words are the time, the line, "round", the two pairs and the result.
        if (words.size() != 6 || (words[5] != "ok" && words[5] != "failed"))
            refuse(number, "a round is \"round dataId=N n=N ok|failed\"");
        // The copy stops before the sixth word, because "ok" or "failed" has no "=" and keys_of
        // would refuse it.
        const auto keys = keys_of(number, std::vector<std::string>(words.begin(), words.begin() + 5), 3);
        event.dataId = static_cast<unsigned>(whole(number, "dataId", key(number, keys, "dataId"), 0, 4294967295LL));
        event.round = static_cast<std::uint64_t>(whole(number, "n", key(number, keys, "n"), 1, 999999999999LL));
        event.ok = words[5] == "ok";
    } else {
        refuse(number, "unknown event \"" + what + "\"");
    }
    r.events.push_back(std::move(event));
}

}  // namespace

// Walks the text line by line in a fixed order: the format line, the start line, then run, line
// and unit lines, then events, and an optional end line. The flags started and events, together
// with a non-empty r.end, record how far it has come, and a line that arrives in the wrong phase
// is refused. An exception leaves the caller with no partial recording.
Recording parse_recording(const std::string& text) {
    if (text.empty()) throw RecordingError("empty: no header (a recording begins with \"" +
                                           std::string(kRecordingFormat) + " " + std::to_string(kRecordingVersion) + "\")");
    // Number parsing further down works on C strings, which would stop at a NUL and take the text
    // before it for the whole value.
    if (text.find('\0') != std::string::npos) throw RecordingError("a NUL byte: not a text recording");
    Recording r;
    std::size_t number = 0, at = 0;
    bool started = false, events = false;
    while (at < text.size()) {
        ++number;
        const std::size_t eol = text.find('\n', at);
        // A last line without its newline counts as cut even if it looks complete, since nothing
        // shows whether bytes are lacking. It is not parsed; only its first character decides
        // whether it passes as an event.
        if (eol == std::string::npos) {
            // A run cut off in the middle of an event's line: the events before it are the
            // recording. A header cut short is not: the lines and units it names may be missing.
            const bool anEvent = text[at] >= '0' && text[at] <= '9';
            if (!anEvent || !started || r.lines.empty() || !r.end.empty())
                refuse(number, "cut short: the recording ends in the middle of a line (in a frame, or its header)");
            r.cutLine = number;
            break;
        }
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        const std::vector<std::string> words = words_of(line);
        if (number == 1) {
            if (words.size() != 2 || words[0] != kRecordingFormat)
                refuse(number, "not a line recording: it begins \"" + line.substr(0, 40) + "\", not \"" +
                                   kRecordingFormat + " " + std::to_string(kRecordingVersion) + "\"");
            // Compared as text, so a version with a leading zero does not match either.
            if (words[1] != std::to_string(kRecordingVersion))
                refuse(number, "version " + words[1].substr(0, 12) + "; this reader takes version " +
                                   std::to_string(kRecordingVersion));
            r.version = kRecordingVersion;
            continue;
        }
        if (!r.end.empty()) refuse(number, "more after the recording's end line");
        if (words.empty()) refuse(number, "a blank line");
        std::int64_t us = 0;
        // The first word decides the kind of line. Anything that is not a well-formed time falls
        // through to the header keywords, and once events have begun it is refused there.
        if (time_of(words[0], us)) {
            if (!started) refuse(number, "an event before the start line");
            if (words.size() >= 2 && words[1] == "end") {
                // A time holds only digits and a point, so the first "end" in the line is the
                // second word. The stored text is therefore never empty, which lets r.end double
                // as the mark that the recording is finished.
                r.end = line.substr(line.find("end"));
                continue;
            }
            if (r.lines.empty()) refuse(number, "an event, but the header names no line");
            // From here on the header is closed, so no line or unit can be added between events.
            events = true;
            read_event(number, us, words, r);
            continue;
        }
        if (events) refuse(number, "\"" + words[0].substr(0, 20) + "\" after the events began: expected a time");
        if (words[0] == "start") {
            const auto keys = keys_of(number, words, 1);
            r.wallStart = key(number, keys, "wall");
            started = true;
        } else if (!started) {
            refuse(number, "expected the start line, not \"" + words[0].substr(0, 20) + "\"");
        } else if (words[0] == "run") {
            const auto keys = keys_of(number, words, 1);
            char* end = nullptr;
            const std::string& interval = key(number, keys, "interval");
            r.intervalSeconds = std::strtod(interval.c_str(), &end);
            // strtod accepts the empty string without moving past it, hence the separate test;
            // *end catches trailing text such as "5s". The negated comparison also refuses NaN,
            // which would pass a plain "less than 0" test.
            if (interval.empty() || *end != '\0' || !(r.intervalSeconds >= 0) || r.intervalSeconds > 86400)
                refuse(number, "interval must be seconds from 0 to 86400, not " + interval);
        } else if (words[0] == "line") {
            read_line_settings(number, words, r);
        } else if (words[0] == "unit") {
            read_unit(number, line, words, r);
        } else {
            refuse(number, "unknown line \"" + words[0].substr(0, 20) + "\"");
        }
    }
    // A file that stops after its format line, or whose header names no line, gets through the
    // loop without an error, so both are checked again here.
    if (!started) refuse(number, "no start line");
    if (r.lines.empty()) refuse(number, "the header names no line");
    return r;
}

std::string cut_notice(const std::string& path, const Recording& recording) {
    if (recording.cutLine == 0) return "";
    return path + ": line " + std::to_string(recording.cutLine) +
           ": cut short, where the recording ends (the run was cut off): replaying it up to line " +
           std::to_string(recording.cutLine - 1);
}

Recording read_recording(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then
    // checked on the descriptor, so the file examined is the same one that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw RecordingError(path + ": " + std::strerror(errno));
    struct stat st {};
    std::string text;
    // Failures are collected here instead of thrown, so that the descriptor is closed in one
    // place. The text of errno is taken at once, before close can change it.
    std::string problem;
    if (::fstat(fd, &st) != 0) problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) problem = "not a regular file";
    else if (static_cast<unsigned long long>(st.st_size) > kRecordingFileLimit)
        problem = std::to_string(st.st_size) + " bytes: larger than " + std::to_string(kRecordingFileLimit);
    char buffer[65536];
    while (problem.empty()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) problem = std::strerror(errno);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, because the file may have grown since fstat, for example
        // when a run is still writing it.
        if (text.size() > kRecordingFileLimit) problem = "larger than " + std::to_string(kRecordingFileLimit) + " bytes";
    }
    ::close(fd);
    if (!problem.empty()) throw RecordingError(path + ": " + problem);
    try {
        return parse_recording(text);
    } catch (const RecordingError& e) {
        // The parser knows only line numbers; the path is added here so that the message stands on
        // its own.
        throw RecordingError(path + ": " + e.what());
    }
}

}  // namespace unit_sim
