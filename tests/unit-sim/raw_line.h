#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The master's end of the pty as plain bytes, to see exactly what the unit sends.
class RawLine {
public:
    explicit RawLine(const std::string& path);
    ~RawLine();
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    int fd() const { return fd_; }
    // Sends the request with its CRC appended.
    void send(const Bytes& request_without_crc);
    // Everything that arrives: waits up to first_byte for the start, then until a silence.
    Bytes receive(std::chrono::milliseconds first_byte, std::chrono::milliseconds silence = std::chrono::milliseconds(30));
    // The number of reads that received() needed the last time: more than one on a paced line.
    int last_reads() const { return reads_; }

private:
    int fd_;
    int reads_ = 0;
};

Bytes with_crc(Bytes frame);
