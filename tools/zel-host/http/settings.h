#pragma once
// The web server's settings and their rules, for the options, the configuration file and
// the server alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <string>

namespace zelhost::http {

struct ServerSettings {
    std::string address = "127.0.0.1";  // a numeric IPv4 or IPv6 address, or localhost
    int port = 0;                        // 0: any free port
    bool writes = false;                 // set-point and relay writes from the page
    std::string token;                   // asked of every write when not empty
};

struct ListenAddress {
    std::string address;  // as written, without the brackets of an IPv6 address
    int port = 0;         // 0: any free port
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:0", "0.0.0.0:80"; nothing for anything else
// (no port, a port above 65535 or with other than digits, an empty address). Whether the
// address is one of this machine's is for the listener to find out.
inline std::optional<ListenAddress> parse_listen_address(const std::string& text) {
    ListenAddress result;
    std::size_t colon;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        result.address = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        result.address = text.substr(0, colon);
        if (result.address.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs its brackets
    }
    const std::string port = text.substr(colon + 1);
    if (result.address.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    result.port = std::stoi(port);
    if (result.port > 65535) return std::nullopt;
    return result;
}

// The address names the local machine alone (127.0.0.0/8, ::1, localhost).
inline bool is_loopback(const std::string& address) {
    if (address == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Why the settings cannot be served, or "": writes on an address other than loopback
// need a token.
inline std::string settings_problem(const ServerSettings& settings) {
    if (settings.port < 0 || settings.port > 65535) return "port " + std::to_string(settings.port) + " is not 0..65535";
    if (settings.writes && settings.token.empty() && !is_loopback(settings.address))
        return "writes on " + settings.address + " (not a loopback address) need a token (--http-token-file, http.token)";
    return "";
}

// A token as a write carries it in its Authorization header: 1 to 256 visible ASCII
// characters, no blank.
inline bool token_allowed(const std::string& token) {
    if (token.empty() || token.size() > 256) return false;
    for (const char c : token)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

}  // namespace zelhost::http
