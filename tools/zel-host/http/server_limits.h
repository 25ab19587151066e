#pragma once
// What a client can make the web server hold, and for how long. One thread serves every
// connection; a connection costs memory only while it is open, within these bounds.
#include <chrono>
#include <cstddef>

namespace zelhost::http {

// Connections open at once, in all and from one client address (beyond either the
// connection is closed as soon as it is accepted).
constexpr unsigned kMaxConnections = 128;
constexpr unsigned kMaxConnectionsPerClient = 32;
// The memory of one connection for its request line, headers and the head of its answer:
// a request whose headers do not fit gets 431 and the connection closes.
constexpr std::size_t kConnectionMemory = 32 * 1024;
// A request body, however it is framed (Content-Length or chunked): larger is refused.
constexpr std::size_t kMaxBodyBytes = 4096;
// A request's headers and body must have come whole this long after the connection opened
// or its previous answer was sent; a client that trickles them is cut off.
constexpr auto kRequestTime = std::chrono::seconds(5);
// A connection on which nothing moves for this long is closed.
constexpr unsigned kIdleTimeoutSeconds = 10;
// A connection with bytes on their way to the client whose number has not gone down for
// this long (a reader that stopped reading, its buffers full; a client gone without a
// word) is closed: a live-update stream's slot, or any answer's, goes back to those who read.
constexpr auto kStalledAnswer = std::chrono::seconds(5);
// Live-update streams open at once (503 beyond), and the comment each is sent when no round
// ended for this long, so that a client that went away is noticed.
constexpr unsigned kMaxEventClients = 16;
constexpr auto kKeepAlive = std::chrono::seconds(5);
// Writes handed to the runner and not yet answered (503 beyond): each waits for its echo.
constexpr std::size_t kMaxWaitingWrites = 4;

}  // namespace zelhost::http
