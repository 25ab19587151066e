#pragma once
// "ADDRESS:PORT" as --http and the configuration file's "http" "listen" give it.
#include <optional>
#include <string>

namespace zelhost::http {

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

}  // namespace zelhost::http
