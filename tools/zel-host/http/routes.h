#pragma once
// What the server answers, apart from how it is carried: each route's answer, the checks
// a request passes before any handler, and a write's way to the runner's command line.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include <json/value.h>
#include "backend.h"
#include "page_files.h"
#include "settings.h"

namespace zelhost::http {

// The parts of a request the routes look at.
struct RequestHead {
    std::string method;
    std::string path;  // without the query
    std::string host, origin, contentType, authorization, ifNoneMatch;
    QueryArguments query;
    bool has(const char* name) const {
        for (const auto& argument : query)
            if (argument.first == name) return true;
        return false;
    }
};

struct Answer {
    int status = 200;
    std::string contentType;
    std::string body;
    const PageFile* file = nullptr;  // the body is this file of the page, from the program's memory
    std::vector<std::pair<std::string, std::string>> headers;
    bool encodable = false;  // compressed when the client accepts it
};

// Equal texts, in a time that does not depend on where they differ.
bool same_secret(const std::string& given, const std::string& expected);

// A Host value in the form browsers send: a name or an IPv4 address, or an IPv6 address in
// brackets, then at most a port of digits; nothing else (no user part, no space, no NUL).
bool host_well_formed(const std::string& host);

// Connections the server closed, by why: their answer not read; their request not whole in
// time. /metrics shows them beside the units' families.
struct ServerCounters {
    std::atomic<std::uint64_t> notReading{0};
    std::atomic<std::uint64_t> requestTooSlow{0};
};

class Routes {
public:
    Routes(Backend& backend, const ServerSettings& settings, const ServerCounters* counters = nullptr);

    // A Host that is not this machine while it listens on loopback (a name rebound to
    // 127.0.0.1 by another site) is refused before anything else.
    bool host_allowed(const RequestHead& head) const;
    bool is_write(const RequestHead& head) const { return head.method == "POST" && head.path == "/api/control"; }
    // The live updates; /api/events with a span (from, to) or a format asks the history.
    bool is_events(const RequestHead& head) const {
        return reads(head) && head.path == "/api/events" && !head.has("from") && !head.has("to") && !head.has("format");
    }
    // A live-update stream carries the frame lines only when asked (frames=1): the page
    // asks while its frame view is open.
    static bool wants_frames(const RequestHead& head);

    // Every request but a write and the live updates.
    Answer answer(const RequestHead& head);
    // A write, from its head alone: the refusal, or nothing when its body is to be read.
    std::optional<Answer> refuse_write(const RequestHead& head) const;
    // A write's whole body: the command line for the runner, or the answer refusing it.
    std::variant<std::string, Answer> write_command(const std::string& body);

    // What the page shows of a unit (GET /api/units/ID, and each live update).
    Json::Value unit_view(unsigned int dataId, bool frames = true);

    static Answer json(int status, const Json::Value& body);
    static Answer error(int status, const std::string& error);

private:
    static bool reads(const RequestHead& head) { return head.method == "GET" || head.method == "HEAD"; }
    bool unit_of(const std::string& text, unsigned int& dataId);
    Json::Value listing() const;

    Backend& backend_;
    const ServerSettings& settings_;
    const ServerCounters* counters_;
    std::vector<std::string> fileTags_;  // the entity tag of each page file, by its place
};

}  // namespace zelhost::http
