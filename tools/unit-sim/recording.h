#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A recording of a run's lines as zel-host --record writes it (the format: tools/zel-host/
// README.md, "Recording a line"), read back for a replay. A reader of its own, apart from
// the writer, so that the format is checked from both ends.
namespace unit_sim {

struct RecordedUnit {
    unsigned int dataId = 0;
    int slave = 0;
    int timeoutMs = 0;
    int retries = 0;
    std::string settings;  // one line of JSON, as the unit had it
    std::size_t fileLine = 0;  // the line of the recording that names it
};

struct RecordedLine {
    std::string port;
    int baud = 0;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;
    bool localEcho = false;  // the master took its own echo off (serial.localEcho)
    std::vector<RecordedUnit> units;
};

struct RecordedEvent {
    enum class Kind { Sent, Received, Round };
    std::int64_t us = 0;  // since the start of the recording
    std::size_t line = 0;
    Kind kind = Kind::Sent;
    std::vector<std::uint8_t> bytes;  // Sent: host to unit; Received: unit to host
    unsigned int dataId = 0;          // Round
    std::uint64_t round = 0;
    bool ok = false;
};

struct Recording {
    int version = 0;
    std::string wallStart;  // UTC, to the microsecond
    double intervalSeconds = 0;
    std::vector<RecordedLine> lines;
    std::vector<RecordedEvent> events;
    std::string end;  // the text of its end line; empty: it has none (the run was cut off)
    // The number of its last line where that line is cut short (a run killed in the middle of
    // a write, a full disk): that line is left out, the events before it are played. 0: none.
    std::size_t cutLine = 0;
};

// What is wrong with a recording: one line, naming the line of the file where it is.
struct RecordingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char* kRecordingFormat = "zel-line-recording";
constexpr int kRecordingVersion = 1;
// A recording is read whole; zel-host bounds what it writes well below this.
constexpr std::size_t kRecordingFileLimit = std::size_t{1} << 30;

// Throws RecordingError.
Recording parse_recording(const std::string& text);
// A regular file of at most kRecordingFileLimit bytes; throws RecordingError naming it.
Recording read_recording(const std::string& path);
// The one line that says where a cut recording ends ("FILE: line N: cut short: ..."), or
// "" for a recording that is whole.
std::string cut_notice(const std::string& path, const Recording& recording);

}  // namespace unit_sim
