#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <json/reader.h>
#include <json/value.h>

namespace zelhost {

// Why a file was not read; the text names the reason, not the file (the caller does).
struct FileRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole content of a regular file (links followed) of at most limit bytes, for every
// file the runner reads. Anything else is refused before a byte is read: a folder, a FIFO
// (its open would wait for a writer), a device such as /dev/zero (it never ends), a file
// larger than limit. Throws FileRefused.
std::string read_regular_file(const std::string& path, std::size_t limit);
// The same for a file a setting names: the refusal as std::invalid_argument, path first.
std::string read_setting_file(const std::string& path, std::size_t limit);

// The largest settings or configuration file read.
constexpr std::size_t kJsonFileLimit = 1024 * 1024;

// How deep arrays and objects may nest in a JSON text the runner reads: jsoncpp's own
// bound (its reader recurses once a level), named so that a refusal can say it.
constexpr int kJsonNestingLimit = 1000;

// Parses a JSON text by the builder's rules, nested at most kJsonNestingLimit deep. false:
// `error` says why in one line, "Line 1, Column 9: Extra non-whitespace after JSON value.",
// "nested deeper than 1000 levels of arrays and objects (Exceeded stackLimit in readValue())".
bool parse_json_text(const std::string& text, Json::CharReaderBuilder builder, Json::Value& value, std::string& error);

// Reads a JSON file (a regular file of at most kJsonFileLimit bytes, one document with no
// key twice in an object and nothing after it); throws std::invalid_argument naming the
// file and, for bad JSON, the line and column.
Json::Value read_json_file(const std::string& path);

// path made absolute against base (a folder); absolute paths pass unchanged.
std::string absolute_path(const std::string& path, const std::string& base);
std::string current_folder();

}  // namespace zelhost
