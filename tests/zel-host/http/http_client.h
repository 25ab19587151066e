/*
 * Speaks HTTP over a plain IPv4 socket: Client keeps just the host, port and timeout, builds the
 * request text in send() and gives it to a Connection made for that call. The Connection must be
 * used in order, open(), write(), then answer() or rest(). Socket reads append to one buffer and
 * the parser takes head and body pieces off its front, so bytes that arrive early wait there for
 * the next step. A failure before the head is complete gives an empty Result; one inside the body
 * gives the answer with what had come so far.
 */
#pragma once
// A small blocking HTTP/1.1 client for the web server's tests: one request per
// connection (Connection: close), the answer's head parsed, its body whole or handed over
// as it comes (chunked or not). Nothing the server under test shares.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sstream>
#include <json/reader.h>
#include <json/value.h>

namespace test::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
    int status = 0;
    Headers headers;
    std::string body;
    // The first match wins when a header is repeated, and case is ignored. A missing header and an
    // empty one both give "", so a test cannot tell them apart here.
    std::string get_header_value(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        return "";
    }
};
// Nothing when no answer came (refused, closed, or past the read timeout).
using Result = std::optional<Answer>;
// Takes each piece of the body as it comes; false ends the request.
using Receiver = std::function<bool(const char* data, std::size_t size)>;

class Client {
public:
    Client(std::string host, int port) : host_(std::move(host)), port_(port) {}
    // Takes effect from the next request, as each Connection copies it. It bounds a single wait on
    // the socket, not the whole answer, so a stream that keeps sending can last far longer. Zero
    // for both means waiting without limit.
    void set_read_timeout(int seconds, int microseconds) { timeout_ = {seconds, microseconds}; }

    Result Get(const std::string& path, const Headers& headers = {}) { return send("GET", path, headers, "", ""); }
    // With a receiver the body goes there piece by piece, and Answer::body stays empty.
    Result Get(const std::string& path, const Receiver& receiver) { return send("GET", path, {}, "", "", receiver); }
    Result Post(const std::string& path, const std::string& body, const std::string& type) {
        return send("POST", path, {}, body, type);
    }
    Result Post(const std::string& path, const Headers& headers, const std::string& body, const std::string& type) {
        return send("POST", path, headers, body, type);
    }

    Result send(const std::string& method, const std::string& path, const Headers& headers = {},
                const std::string& body = "", const std::string& type = "", const Receiver& receiver = {}) {
        Connection connection(host_, port_, timeout_);
        if (!connection.open()) return std::nullopt;
        std::string request = method + " " + path + " HTTP/1.1\r\n";
        // A Host header from the caller, in any case and even with an empty value, replaces the
        // default one, so tests can choose what the server sees there.
        bool host = false;
        for (const auto& [key, value] : headers) {
            host = host || strcasecmp(key.c_str(), "Host") == 0;
            request += key + ": " + value + "\r\n";
        }
        if (!host) request += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
        if (!type.empty()) request += "Content-Type: " + type + "\r\n";
        // A POST states its length even when the body is empty ("Content-Length: 0"); a GET
        // without a body sends no such header.
        if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "Connection: close\r\n\r\n" + body;
        if (!connection.write(request)) return std::nullopt;
        return connection.answer(receiver);
    }

    // The bytes of a request as they are (malformed, chunked, oversized), on a connection
    // of their own; everything the server sends back until it closes.
    std::string exchange(const std::string& bytes) {
        Connection connection(host_, port_, timeout_);
        if (!connection.open()) return "";
        // The result is ignored on purpose: whatever the server sent before it closed is still
        // worth reading.
        connection.write(bytes);
        return connection.rest();
    }

private:
    class Connection {
    public:
        Connection(const std::string& host, int port, timeval timeout) : host_(host), port_(port), timeout_(timeout) {}
        ~Connection() {
            // A failed connect() leaves an open descriptor, closed here too; -1 means that no
            // socket was made.
            if (fd_ >= 0) ::close(fd_);
        }
        bool open() {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            // Only a numeric IPv4 address passes: "localhost" or "::1" fails here, before a socket
            // exists.
            if (::inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) return false;
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) return false;
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout_, sizeof timeout_);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout_, sizeof timeout_);
            return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        bool write(const std::string& bytes) {
            for (std::size_t sent = 0; sent < bytes.size();) {
                // send() may take just a part, so the loop goes on from what was sent.
                // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a
                // SIGPIPE that would end the test program.
                const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                // The server may answer and close before it took the whole body (413): read on.
                if (n <= 0) return sent > 0;
                sent += static_cast<std::size_t>(n);
            }
            return true;
        }
        Result answer(const Receiver& receiver) {
            Answer answer;
            std::size_t end;
            // The whole buffer is searched again after each read, so a blank line split between
            // two reads is still found.
            while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
                if (!fill()) return std::nullopt;
            const std::string head = buffer_.substr(0, end);
            buffer_.erase(0, end + 4);
            std::size_t line = head.find("\r\n");
            const std::string status = head.substr(0, line);
            // "HTTP/1.1 200" is 12 characters long and its code starts at offset 9; a shorter line
            // could not hold one.
            if (status.compare(0, 5, "HTTP/") != 0 || status.size() < 12) return std::nullopt;
            answer.status = std::atoi(status.c_str() + 9);
            while (line != std::string::npos) {
                const std::size_t next = head.find("\r\n", line + 2);
                // line is the line end before the field. In "HTTP/1.1 200 OK\r\nA: b" it is 15, so
                // the field starts at 17 and, with no further line end, runs to the end of the
                // head.
                const std::string field = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
                const std::size_t colon = field.find(':');
                if (colon != std::string::npos)
                    answer.headers.emplace_back(field.substr(0, colon), field.substr(field.find_first_not_of(' ', colon + 1)));
                line = next;
            }
            const Receiver keep = receiver ? receiver : [&answer](const char* data, std::size_t size) {
                answer.body.append(data, size);
                return true;
            };
            // These two statuses carry no body, and without this return the loop below would wait
            // for the server to close.
            const bool bodiless = answer.status == 204 || answer.status == 304;
            if (bodiless) return answer;
            if (strcasecmp(answer.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0) {
                for (;;) {
                    std::size_t sizeEnd;
                    while ((sizeEnd = buffer_.find("\r\n")) == std::string::npos)
                        if (!fill()) return answer;
                    // Reading stops at the first character that is no hex digit: "1a\r\n" gives
                    // 26. Size 0 marks the last chunk.
                    const std::size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
                    buffer_.erase(0, sizeEnd + 2);
                    if (size == 0) return answer;
                    // The chunk's data is followed by a line end, hence two more bytes; the
                    // receiver gets a chunk whole, without them.
                    while (buffer_.size() < size + 2)
                        if (!fill()) return answer;
                    if (!keep(buffer_.data(), size)) return answer;
                    buffer_.erase(0, size + 2);
                }
            }
            const std::string length = answer.get_header_value("Content-Length");
            // Without a length the body runs until the server closes, which npos stands for.
            std::size_t left = length.empty() ? std::string::npos : std::strtoul(length.c_str(), nullptr, 10);
            for (;;) {
                const std::size_t take = std::min(left, buffer_.size());
                if (take > 0 && !keep(buffer_.data(), take)) return answer;
                buffer_.erase(0, take);
                if (left != std::string::npos) left -= take;
                // With 10 bytes due and 4 buffered, 4 are handed over, 6 stay due and another read
                // follows. Testing for 0 first avoids a read that would wait for bytes that are
                // not coming.
                if (left == 0 || !fill()) return answer;
            }
        }

        // Everything the server sends until it closes (or the read timeout).
        std::string rest() {
            while (fill()) {
            }
            return std::move(buffer_);
        }

    private:
        bool fill() {
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // 0 is the server's close, a negative result an error or the timeout; callers treat
            // them alike, as the end of the input.
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        std::string host_;
        int port_;
        timeval timeout_;
        int fd_ = -1;
        std::string buffer_;
    };

    std::string host_;
    int port_;
    timeval timeout_{10, 0};
};

// A body as JSON; the text itself, marked, when it is none (so that a failed check shows it).
inline Json::Value parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream stream(text);
    if (!Json::parseFromStream(builder, stream, &value, &errors)) return Json::Value("unparsed: " + text);
    return value;
}

}  // namespace test::http
