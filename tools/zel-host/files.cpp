// The files the runner reads: any of them bounded and regular, JSON ones strictly.
#include "files.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <json/reader.h>
#include "config/bounded_file.h"

namespace zelhost {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

std::string not_regular(mode_t mode) { return std::string("not a regular file but ") + kind_of(mode); }

std::string too_large(std::size_t limit) { return "too large, at most " + std::to_string(limit) + " bytes"; }

// The first error of jsoncpp's report ("* Line 1, Column 9\n  Extra non-whitespace after
// JSON value.\n* Line ...") as one line: "Line 1, Column 9: Extra non-whitespace after JSON
// value.". What follows the first comes of jsoncpp reading on after it.
std::string first_error(const std::string& report) {
    if (report.rfind("* ", 0) != 0) return report;
    const std::size_t breakAt = report.find("\n  ");
    if (breakAt == std::string::npos) return report.substr(2);
    const std::size_t end = report.find('\n', breakAt + 3);
    return report.substr(2, breakAt - 2) + ": " +
           report.substr(breakAt + 3, end == std::string::npos ? std::string::npos : end - breakAt - 3);
}

}  // namespace

// The reading itself is the plug-in's bounded reader, header only, so every program built
// from the runner's parts has it without plug-in objects.
std::string read_regular_file(const std::string& path, std::size_t limit) {
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw FileRefused(std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw FileRefused(not_regular(info.st_mode));
    if (static_cast<unsigned long long>(info.st_size) > limit)
        throw FileRefused(std::to_string(info.st_size) + " bytes: " + too_large(limit));

    // Without blocking, and checked again: the path may have been replaced meanwhile.
    std::string bytes;
    const config::BoundedRead read = config::read_bounded_file(path, limit, bytes);
    switch (read.fault) {
        case config::FileFault::None: return bytes;
        case config::FileFault::NotRegular: throw FileRefused(not_regular(read.mode));
        case config::FileFault::TooLarge:
            if (read.size > limit) throw FileRefused(std::to_string(read.size) + " bytes: " + too_large(limit));
            throw FileRefused(too_large(limit));
        case config::FileFault::CannotOpen:
        case config::FileFault::CannotRead: break;
    }
    throw FileRefused(std::string("cannot be read: ") + std::strerror(read.error));
}

std::string current_folder() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return ".";
    return buffer;
}

std::string absolute_path(const std::string& path, const std::string& base) {
    if (path.empty() || path[0] == '/') return path;
    return base + "/" + path;
}

std::string read_setting_file(const std::string& path, std::size_t limit) {
    try {
        return read_regular_file(path, limit);
    } catch (const FileRefused& e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
}

Json::Value read_json_file(const std::string& path) {
    std::string text = read_setting_file(path, kJsonFileLimit);
    // jsoncpp takes a NUL byte for the end of the text, so whatever follows one would pass
    // unseen; JSON text has none (not even inside strings, where it is written \u0000).
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const std::size_t lineStart = text.rfind('\n', nul);
        const std::size_t column = lineStart == std::string::npos ? nul + 1 : nul - lineStart;
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        throw std::invalid_argument(path + ": not valid JSON: Line " + std::to_string(line) + ", Column " +
                                    std::to_string(column) + ": a NUL byte");
    }
    // Text after the document and a key given twice are mistakes, not something to guess
    // about: jsoncpp would otherwise ignore the one and keep the last of the other.
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    Json::Value value;
    std::string error;
    if (!parse_json_text(text, builder, value, error)) throw std::invalid_argument(path + ": not valid JSON: " + error);
    return value;
}

bool parse_json_text(const std::string& text, Json::CharReaderBuilder builder, Json::Value& value, std::string& error) {
    builder["stackLimit"] = kJsonNestingLimit;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return true;
        error = first_error(errors);
    } catch (const Json::RuntimeError& e) {  // jsoncpp's reader throws for a nesting beyond the limit only
        std::string said = e.what();
        if (!said.empty() && said.back() == '.') said.pop_back();
        error = "nested deeper than " + std::to_string(kJsonNestingLimit) + " levels of arrays and objects (" + said + ")";
    }
    return false;
}

}  // namespace zelhost
