#pragma once
#include <memory>
#include <string>
#include "backend.h"
#include "server_limits.h"
#include "settings.h"

namespace zelhost::http {

// The page, its JSON API, the live updates and /metrics, over a Backend. One thread of
// its own serves every connection (libmicrohttpd's event loop), within the bounds of
// limits.h; a write waits for the runner on a second one, so nothing else waits for it.
// A bad request gets its 4xx answer and changes nothing else.
class Server {
public:
    Server(Backend& backend, ServerSettings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts serving; throws std::runtime_error naming the address and reason.
    void start();
    // Ends the live updates, the connections and the server's threads.
    void stop();
    int port() const;
    std::string url() const;

    // From any thread: a round of the unit ended. The live updates send what changed.
    void round_completed(unsigned int dataId);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelhost::http
