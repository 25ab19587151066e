#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include "backend.h"
#include "settings.h"

namespace httplib {
class Server;
}

namespace zelhost::http {

// Limits of what a client can make the server hold.
constexpr std::size_t kMaxBodyBytes = 4096;
constexpr int kMaxEventClients = 8;

// Equal texts, in a time that does not depend on where they differ.
bool same_secret(const std::string& given, const std::string& expected);

// The page, its JSON API, the live updates and /metrics, over a Backend. Runs on threads
// of its own; a bad request gets its 4xx answer and changes nothing else.
class Server {
public:
    Server(Backend& backend, ServerSettings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts serving; throws std::runtime_error naming the address and reason.
    void start();
    // Ends the live updates and the listener; waits for the server's threads.
    void stop();
    int port() const { return port_; }
    std::string url() const;

    // From any thread: a round of the unit ended. The live updates send its new view.
    void round_completed(unsigned int dataId);

private:
    struct Routes;

    Backend& backend_;
    ServerSettings settings_;
    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<Routes> routes_;  // the handlers refer to it
    std::thread listener_;
    std::atomic<bool> listenEnded_{false};
    int port_ = 0;

    std::mutex eventMutex_;
    std::condition_variable eventWake_;
    std::uint64_t roundSeq_ = 0;                       // counts round_completed calls
    std::map<unsigned int, std::uint64_t> unitSeq_;    // per unit: roundSeq_ at its last round
    // The last event text of each unit and the unit's sequence it was made at: however
    // many browsers follow, a round's view is made once.
    std::map<unsigned int, std::pair<std::uint64_t, std::string>> eventText_;
    int eventClients_ = 0;
    bool stopping_ = false;
};

}  // namespace zelhost::http
