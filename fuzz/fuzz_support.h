#pragma once
// Helpers shared by the fuzz targets: reading an input field by field, checks that abort,
// a scratch working directory, quiet standard output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// An invariant of the code under test broke: report it and abort, so that the fuzzer
// keeps the input (and the replay test fails).
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzz {

// Takes fields from the front of the input; past the end every field reads as zero.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t remaining() const { return size_ - pos_; }
    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16() | (static_cast<std::uint32_t>(u16()) << 16)); }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        if (n > remaining()) n = remaining();
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    std::vector<std::uint8_t> rest() { return bytes(remaining()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// For LLVMFuzzerInitialize, which libFuzzer calls before it reads its flags: adds
// "-NAME=VALUE" to the program's arguments unless they set -NAME already.
void default_flag(int* argc, char*** argv, const std::string& name, const std::string& value);

// The plug-in logs every step on standard output: while fuzzing, std::cout drops it (no
// write call per line) and stdout goes to /dev/null.
void quiet_stdout();

// Creates a scratch directory (under $TMPDIR, else /dev/shm where it can be written, else
// /tmp), makes it the working directory and removes it at exit.
// The alarm-signal map file is looked up relative to the working directory.
std::string enter_scratch_dir();

// True where every input may afford a full check that the state shared between inputs
// was put back: with ZEL_FUZZ_THOROUGH=1, as the tests replay the seeds and regressions.
// Off while fuzzing, where that check would cost more than the input.
bool thorough();

}  // namespace fuzz
