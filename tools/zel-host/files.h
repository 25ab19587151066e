#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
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

// Reads a JSON file (a regular file of at most kJsonFileLimit bytes, one document with no
// key twice in an object and nothing after it); throws std::invalid_argument naming the
// file and, for bad JSON, the line and column.
Json::Value read_json_file(const std::string& path);

// path made absolute against base (a folder); absolute paths pass unchanged.
std::string absolute_path(const std::string& path, const std::string& base);
std::string current_folder();

}  // namespace zelhost
