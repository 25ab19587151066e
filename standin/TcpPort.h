#pragma once
#include <chrono>
#include <string>
#include "host/HostApi.h"
#include "standin/LinePort.h"

namespace standin {

// Where a serial device server or a Modbus TCP gateway listens, from "tcp://HOST:PORT" or
// "modbus-tcp://HOST:PORT" (HOST a name, an IPv4 address or a bracketed IPv6 one:
// "tcp://[::1]:4001").
struct TcpAddress {
    std::string host;
    std::string service;  // the port number, as written
};
// Throws std::invalid_argument "PORT: expected tcp://HOST:PORT ..." (or modbus-tcp://) for
// anything else.
HOST_API TcpAddress parse_tcp_address(const std::string& port);

// A unit behind a serial device server (ser2net, an Ethernet serial server): the RTU
// frames go unchanged over a TCP connection, and the server puts them on its RS-485 line.
// The line's speed and character format are the server's to set; serial.baud still gives
// the line's timing. No lock file: the server decides who may connect.
class HOST_API TcpPort : public LinePort {
public:
    // Time a connection may take to be made; the line tries again with its back-off.
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    // What the network and the server's packing of the serial bytes into segments add to
    // an answer: on top of the response timeout, and the least silence that ends a frame.
    static constexpr std::chrono::milliseconds kPathAllowance{150};
    // Output the connection does not take for this long is a lost connection.
    static constexpr int kOutputStallMs = 1000;

    // Connects; throws std::runtime_error naming the port and what failed (the name
    // lookup, the connection refused or timed out). `peer` names the other end in what
    // the port says ("closed by the device server").
    explicit TcpPort(const SerialSettings& settings, const char* peer = "device server");
    ~TcpPort() override;
    TcpPort(const TcpPort&) = delete;
    TcpPort& operator=(const TcpPort&) = delete;

    int fd() const override { return fd_; }
    const SerialSettings& settings() const override { return settings_; }
    bool write_all(const std::uint8_t* data, std::size_t length, std::string* problem = nullptr) override;
    std::size_t discard_input() override;
    // -1 also when the peer closed the connection ("closed by the device server").
    long read_some(std::uint8_t* buffer, std::size_t capacity, std::string* problem = nullptr) override;
    std::chrono::milliseconds path_allowance() const override { return kPathAllowance; }

private:
    int fd_ = -1;
    SerialSettings settings_;
    const char* peer_;
};

}  // namespace standin
