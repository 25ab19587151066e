#include "fuzz/fuzz_support.h"
#include <unistd.h>
#include <filesystem>
#include <iostream>
#include <streambuf>

// AddressSanitizer keeps freed blocks out of use for a while, to catch late uses of them;
// its default of 256 MB was most of a fuzz target's memory. An input frees far less than
// this, so a use of what the same input (or the one before) freed is still caught.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "quarantine_size_mb=32";
}

namespace fuzz {

namespace {

std::string& scratch_dir() {
    static std::string dir;
    return dir;
}

void remove_scratch_dir() {
    if (scratch_dir().empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
}

}  // namespace

bool thorough() {
    static const bool on = [] {
        const char* value = std::getenv("ZEL_FUZZ_THOROUGH");
        return value != nullptr && *value != '\0' && *value != '0';
    }();
    return on;
}

void default_flag(int* argc, char*** argv, const std::string& name, const std::string& value) {
    const std::string prefix = "-" + name + "=";
    for (int i = 1; i < *argc; ++i)
        if (std::string((*argv)[i]).rfind(prefix, 0) == 0) return;
    static std::vector<std::string> added;
    static std::vector<char*> arguments;
    added.push_back(prefix + value);
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(added.back().data());
    arguments.push_back(nullptr);
    *argv = arguments.data();
    *argc += 1;
}

namespace {

// Takes the text and drops it; a flush is no write at all. The plug-in ends every line with
// std::endl: through stdout to /dev/null that was one write call per line.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override {
        setp(buffer_, buffer_ + sizeof buffer_);
        return traits_type::not_eof(c);
    }

private:
    char buffer_[256];
};

}  // namespace

void quiet_stdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("/dev/null");
    // Never destroyed: std::cout is flushed at exit, after the statics of this file are gone.
    static NullBuffer* const discard = new NullBuffer;
    std::cout.rdbuf(discard);  // the lines are still formatted, as they would be
}

// In memory where there is a tmpfs: the targets write a file for most inputs, and on a disk
// each write took longer than the rest of the input.
std::string scratch_parent() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') return tmp;
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return "/tmp";
}

std::string enter_scratch_dir() {
    if (!scratch_dir().empty()) return scratch_dir();
    const std::string pattern = scratch_parent() + "/zel-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr || chdir(name.data()) != 0) {
        std::perror("zel-fuzz: scratch directory");
        std::abort();
    }
    scratch_dir() = name.data();
    std::atexit(remove_scratch_dir);
    return scratch_dir();
}

}  // namespace fuzz
