#pragma once
#include <string>

namespace standin {

// How a line's port is written when it is no device path: a serial device server that
// passes RTU frames through, or a Modbus TCP gateway.
inline constexpr char kTcpScheme[] = "tcp://";
inline constexpr char kModbusTcpScheme[] = "modbus-tcp://";

inline bool has_scheme(const std::string& port, const char* scheme) {
    return port.compare(0, std::char_traits<char>::length(scheme), scheme) == 0;
}
// "tcp://HOST:PORT": a serial device server.
inline bool is_tcp_port(const std::string& port) { return has_scheme(port, kTcpScheme); }
// "modbus-tcp://HOST:PORT": a Modbus TCP gateway.
inline bool is_modbus_tcp_port(const std::string& port) { return has_scheme(port, kModbusTcpScheme); }

}  // namespace standin
