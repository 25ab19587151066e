// The web server: page, JSON API, live updates (Server-Sent Events) and /metrics.
#include "server.h"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>
#include "control/command_ids.h"
#include "metrics.h"
#include "page_files.h"
#include "page_layout.h"

namespace zelhost::http {

namespace {

// A live-update connection that hears nothing for this long gets a comment line, so that
// a client that went away is noticed and its thread freed.
constexpr auto kKeepAlive = std::chrono::seconds(5);
// Enough threads for the live-update clients and a few requests beside them.
constexpr int kThreads = kMaxEventClients + 6;
// The longest signal id and value text a write names.
constexpr std::size_t kMaxIdLength = 32;
constexpr std::size_t kMaxValueText = 32;

std::string json_text(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

void send_json(httplib::Response& res, int status, const Json::Value& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json_text(body), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& error) {
    Json::Value body;
    body["ok"] = false;
    body["error"] = error;
    send_json(res, status, body);
}

// The data id of the path's unit, or nothing when the unit does not exist.
bool unit_of(Backend& backend, const std::string& text, unsigned int& dataId) {
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT_MAX) return false;
    for (const UnitInfo& unit : backend.units())
        if (unit.dataId == value) {
            dataId = static_cast<unsigned int>(value);
            return true;
        }
    return false;
}

// The host part of a Host header: "localhost:8080" → "localhost", "[::1]:80" → "::1".
std::string host_name(const std::string& header) {
    if (!header.empty() && header.front() == '[') {
        const std::size_t close = header.find(']');
        return close == std::string::npos ? header : header.substr(1, close - 1);
    }
    return header.substr(0, header.find(':'));
}

bool plain_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxIdLength) return false;
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

bool plain_value_text(const std::string& text) {
    if (text.empty() || text.size() > kMaxValueText) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && std::string(" +-.eE").find(c) == std::string::npos)
            return false;
    return true;
}

}  // namespace

bool same_secret(const std::string& given, const std::string& expected) {
    // Every byte of the expected text is compared, whatever the given text is; only the
    // length of the expected one shows in the time taken.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

// The handlers, with the server's state at hand.
struct Server::Routes {
    Server& s;

    Json::Value unit_view(unsigned int dataId) {
        Json::Value view;
        view["dataId"] = dataId;
        Json::Value snapshot = s.backend_.snapshot(dataId);
        view["ready"] = snapshot.isObject();
        view["snapshot"] = snapshot;
        view["stats"] = s.backend_.stats(dataId);
        view["frames"] = Json::Value(Json::arrayValue);
        for (const std::string& line : s.backend_.frames(dataId)) view["frames"].append(line);
        return view;
    }

    Json::Value listing() {
        Json::Value body;
        body["writes"] = s.settings_.writes;
        body["tokenRequired"] = s.settings_.writes && !s.settings_.token.empty();
        body["units"] = Json::Value(Json::arrayValue);
        for (const UnitInfo& unit : s.backend_.units()) {
            Json::Value u;
            u["dataId"] = unit.dataId;
            body["units"].append(u);
        }
        return body;
    }

    // Refuses what no browser page of this server would send, before any handler: a Host
    // that is not this machine while it listens on loopback (a name rebound to 127.0.0.1
    // by another site).
    bool host_allowed(const httplib::Request& req) {
        if (!is_loopback(s.settings_.address)) return true;
        // No Host at all is no browser's request (HTTP/1.0 tools send none).
        const std::string host = req.get_header_value("Host");
        return host.empty() || is_loopback(host_name(host));
    }

    void control(const httplib::Request& req, httplib::Response& res) {
        if (!s.settings_.writes) return send_error(res, 403, "writes are off (zel-host --http-writes)");
        if (!s.settings_.token.empty()) {
            const std::string header = req.get_header_value("Authorization");
            const std::string prefix = "Bearer ";
            const bool given = header.compare(0, prefix.size(), prefix) == 0;
            if (!given || !same_secret(header.substr(prefix.size()), s.settings_.token)) {
                res.set_header("WWW-Authenticate", "Bearer");
                return send_error(res, 401, "a write needs the token: Authorization: Bearer TOKEN");
            }
        }
        // A page of another site can post plain text or a form to this address, but not
        // JSON without asking first, and it cannot hide its origin.
        const std::string type = req.get_header_value("Content-Type");
        if (type.compare(0, 16, "application/json") != 0)
            return send_error(res, 415, "the body must be application/json");
        const std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin != "http://" + req.get_header_value("Host"))
            return send_error(res, 403, "a write from another origin (" + origin + ")");

        Json::Value body;
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        builder["stackLimit"] = 8;
        std::string errors;
        std::istringstream stream(req.body);
        bool parsed = false;
        try {
            parsed = Json::parseFromStream(builder, stream, &body, &errors);
        } catch (const Json::Exception&) {
            // Nested deeper than the limit: no write is.
        }
        if (!parsed || !body.isObject()) return send_error(res, 400, "the body is no JSON object");
        for (const std::string& name : body.getMemberNames())
            if (name != "unit" && name != "setpoint" && name != "relay" && name != "value")
                return send_error(res, 400, "unknown member \"" + name + "\"");
        const Json::Value& unit = body["unit"];
        unsigned int dataId = 0;
        if (!unit.isUInt() || !unit_of(s.backend_, std::to_string(unit.asUInt()), dataId))
            return send_error(res, 400, "\"unit\" must be the data id of a unit");
        const bool setpoint = body.isMember("setpoint"), relay = body.isMember("relay");
        if (setpoint == relay) return send_error(res, 400, "name one \"setpoint\" or one \"relay\"");
        const Json::Value& id = body[setpoint ? "setpoint" : "relay"];
        if (!id.isString() || !plain_id(id.asString()))
            return send_error(res, 400, "the signal id must be 1..32 letters, digits or _");

        std::string command = "control ";
        if (s.backend_.multi_unit()) command += std::to_string(dataId) + " ";
        if (setpoint) {
            const Json::Value& value = body["value"];
            const bool number = value.isNumeric() && !value.isBool();
            if (!number && !(value.isString() && plain_value_text(value.asString())))
                return send_error(res, 400, "\"value\" must be a number, or a number's text");
            Json::Value payload;
            payload["signal_id"] = id;
            payload["SetValue"] = value;
            command += std::to_string(control::kWriteSetpoint) + " text " + json_text(payload);
        } else {
            if (body.isMember("value")) return send_error(res, 400, "a relay id names its value itself");
            bool asText = false;
            for (const UnitInfo& u : s.backend_.units())
                if (u.dataId == dataId) asText = u.relayIdAsText;
            if (asText) {
                command += std::to_string(control::kWriteRelay) + " text " + id.asString();
            } else {
                Json::Value payload;
                payload["signal_id"] = id;
                command += std::to_string(control::kWriteRelay) + " text " + json_text(payload);
            }
        }
        send_json(res, 200, s.backend_.submit(command));
    }

    // One pass of a live-update connection: waits for rounds (or the keep-alive) and
    // writes the views of the units whose round ended. False ends the connection.
    bool events(std::map<unsigned int, std::uint64_t>& sent, httplib::DataSink& sink) {
        std::vector<unsigned int> due;
        {
            std::unique_lock<std::mutex> lock(s.eventMutex_);
            auto find_due = [&] {
                due.clear();
                for (auto& [id, seq] : sent)
                    if (seq != s.unitSeq_[id]) due.push_back(id);
                return s.stopping_ || !due.empty();
            };
            s.eventWake_.wait_for(lock, kKeepAlive, find_due);
            if (s.stopping_) return false;
            for (unsigned int id : due) sent[id] = s.unitSeq_[id];
        }
        if (due.empty()) {
            static const char kComment[] = ": keep-alive\n\n";
            return sink.write(kComment, sizeof kComment - 1);
        }
        for (unsigned int id : due) {
            const std::uint64_t seq = sent[id];
            std::string event;
            {
                std::lock_guard<std::mutex> lock(s.eventMutex_);
                const auto cached = s.eventText_.find(id);
                if (cached != s.eventText_.end() && cached->second.first == seq) event = cached->second.second;
            }
            if (event.empty()) {
                event = "event: unit\ndata: " + json_text(unit_view(id)) + "\n\n";
                std::lock_guard<std::mutex> lock(s.eventMutex_);
                s.eventText_[id] = {seq, event};
            }
            if (!sink.write(event.data(), event.size())) return false;
        }
        return true;
    }

    void install(httplib::Server& server) {
        server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
        // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, which would let a
        // second runner listen on the same port beside this one.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.set_payload_max_length(kMaxBodyBytes);
        server.set_keep_alive_timeout(2);
        server.set_read_timeout(5);
        server.set_write_timeout(5);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
            send_error(res, 403, "this server answers to its own address only");
            return httplib::Server::HandlerResponse::Handled;
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return;
            const std::string what = res.status == 404 ? "no such resource"
                               : res.status == 413 ? "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes"
                                                   : "bad request";
            send_error(res, res.status, what);
        });
        server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string what = "unknown exception";
            try {
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            send_error(res, 500, what);
        });

        for (std::size_t i = 0; i < kPageFileCount; ++i) {
            const PageFile& file = kPageFiles[i];
            server.Get(file.path, [&file](const httplib::Request&, httplib::Response& res) {
                res.set_header("Cache-Control", "no-cache");
                // Its own files and requests only, and never inside another site's frame,
                // where a click meant for that site could press a write button here.
                res.set_header("Content-Security-Policy",
                               "default-src 'self'; connect-src 'self'; frame-ancestors 'none'; form-action 'none'");
                res.set_header("X-Frame-Options", "DENY");
                res.set_header("X-Content-Type-Options", "nosniff");
                res.set_content(reinterpret_cast<const char*>(file.bytes), file.size, file.contentType);
            });
        }
        server.Get("/api/units", [this](const httplib::Request&, httplib::Response& res) {
            send_json(res, 200, listing());
        });
        server.Get("/api/layout", [](const httplib::Request&, httplib::Response& res) {
            send_json(res, 200, page_layout());
        });
        server.Get(R"(/api/units/(\d{1,10}))", [this](const httplib::Request& req, httplib::Response& res) {
            unsigned int id = 0;
            if (!unit_of(s.backend_, req.matches[1], id)) return send_error(res, 404, "no unit with this data id");
            send_json(res, 200, unit_view(id));
        });
        server.Get(R"(/api/units/(\d{1,10})/snapshot)", [this](const httplib::Request& req, httplib::Response& res) {
            unsigned int id = 0;
            if (!unit_of(s.backend_, req.matches[1], id)) return send_error(res, 404, "no unit with this data id");
            Json::Value body;
            body["dataId"] = id;
            body["snapshot"] = s.backend_.snapshot(id);
            body["ready"] = body["snapshot"].isObject();
            send_json(res, 200, body);
        });
        server.Get(R"(/api/units/(\d{1,10})/frames)", [this](const httplib::Request& req, httplib::Response& res) {
            unsigned int id = 0;
            if (!unit_of(s.backend_, req.matches[1], id)) return send_error(res, 404, "no unit with this data id");
            Json::Value body;
            body["dataId"] = id;
            body["frames"] = Json::Value(Json::arrayValue);
            for (const std::string& line : s.backend_.frames(id)) body["frames"].append(line);
            send_json(res, 200, body);
        });
        server.Get("/api/stats", [this](const httplib::Request&, httplib::Response& res) {
            Json::Value body;
            body["units"] = Json::Value(Json::arrayValue);
            for (const UnitInfo& unit : s.backend_.units()) body["units"].append(s.backend_.stats(unit.dataId));
            send_json(res, 200, body);
        });
        server.Post("/api/control", [this](const httplib::Request& req, httplib::Response& res) { control(req, res); });
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            std::vector<MetricsUnit> units;
            for (const UnitInfo& unit : s.backend_.units())
                units.push_back({unit.dataId, s.backend_.snapshot(unit.dataId), s.backend_.stats(unit.dataId)});
            res.set_content(metrics_text(units), "text/plain; version=0.0.4; charset=utf-8");
        });
        server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(s.eventMutex_);
                if (s.stopping_ || s.eventClients_ >= kMaxEventClients)
                    return send_error(res, 503, "too many live-update clients");
                ++s.eventClients_;
            }
            // Every unit's view at once, then each again when its next round ends.
            auto sent = std::make_shared<std::map<unsigned int, std::uint64_t>>();
            for (const UnitInfo& unit : s.backend_.units()) (*sent)[unit.dataId] = UINT64_MAX;
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, sent](std::size_t, httplib::DataSink& sink) { return events(*sent, sink); },
                [this](bool) {
                    std::lock_guard<std::mutex> lock(s.eventMutex_);
                    --s.eventClients_;
                });
        });
    }
};

Server::Server(Backend& backend, ServerSettings settings)
    : backend_(backend), settings_(std::move(settings)), server_(std::make_unique<httplib::Server>()) {}

Server::~Server() { stop(); }

void Server::start() {
    const std::string problem = settings_problem(settings_);
    if (!problem.empty()) throw std::runtime_error("--http: " + problem);
    routes_.reset(new Routes{*this});
    routes_->install(*server_);
    const std::string host = settings_.address == "localhost" ? "127.0.0.1" : settings_.address;
    if (settings_.port == 0) {
        port_ = server_->bind_to_any_port(host);
        if (port_ < 0) port_ = 0;
    } else if (server_->bind_to_port(host, settings_.port)) {
        port_ = settings_.port;
    }
    if (port_ == 0)
        throw std::runtime_error("--http " + settings_.address + ":" + std::to_string(settings_.port) +
                                 ": cannot listen there (address in use, or not this machine's)");
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        listenEnded_ = true;
    });
}

void Server::stop() {
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        stopping_ = true;
    }
    eventWake_.notify_all();
    if (listener_.joinable()) {
        // stop() only ends a listener that runs: one just started is waited for.
        while (!server_->is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_->stop();
        listener_.join();
    }
}

std::string Server::url() const {
    const bool v6 = settings_.address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + settings_.address + "]" : settings_.address) + ":" + std::to_string(port_) + "/";
}

void Server::round_completed(unsigned int dataId) {
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        unitSeq_[dataId] = ++roundSeq_;
    }
    eventWake_.notify_all();
}

}  // namespace zelhost::http
