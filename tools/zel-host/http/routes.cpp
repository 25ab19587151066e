// The routes: the page's files, the JSON API, /metrics, and the checks of a write.
#include "routes.h"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <json/reader.h>
#include "control/command_ids.h"
#include "encoding.h"
#include "server_limits.h"
#include "metrics.h"
#include "page_layout.h"
#include "texts/json_text.h"

namespace zelhost::http {

namespace {

constexpr texts::JsonTextStyle kUtf8{true};
// The longest signal id and value text a write names.
constexpr std::size_t kMaxIdLength = 32;
constexpr std::size_t kMaxValueText = 32;
// How deep a write's JSON may nest: its members are flat.
constexpr int kWriteNesting = 8;
// The closing slash keeps "/api/units", the listing, apart from the paths of a single unit.
const std::string kUnitsPrefix = "/api/units/";
// Ten digits hold the largest 32-bit number, 4294967295, and are far below the point where
// unsigned long long overflows.
constexpr std::size_t kMaxIdDigits = 10;

// The host part of a Host header: "localhost:8080" → "localhost", "[::1]:80" → "::1".
std::string host_name(const std::string& header) {
    // An IPv6 address contains colons itself, so the bracketed form must be handled before the cut
    // at the first colon. Without a closing bracket the header is returned unchanged.
    if (!header.empty() && header.front() == '[') {
        const std::size_t close = header.find(']');
        return close == std::string::npos ? header : header.substr(1, close - 1);
    }
    return header.substr(0, header.find(':'));
}

// The id becomes part of a command line that is split by spaces, in some cases without JSON
// quoting. Letters, digits and underscores keep it a single word.
bool plain_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxIdLength) return false;
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// A filter on length and characters, not a parse of the number. The casts here and in plain_id
// matter: the <cctype> functions are undefined for a negative char.
bool plain_value_text(const std::string& text) {
    if (text.empty() || text.size() > kMaxValueText) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && std::string(" +-.eE").find(c) == std::string::npos)
            return false;
    return true;
}

// With no-cache the browser may keep the file but must ask again before using it; together with
// the ETag that makes a reload a short 304.
void page_headers(Answer& answer) {
    answer.headers.emplace_back("Cache-Control", "no-cache");
    // Its own files and requests only, and never inside another site's frame, where a
    // click meant for that site could press a write button here.
    answer.headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; connect-src 'self'; frame-ancestors 'none'; form-action 'none'");
    // Says the same as frame-ancestors, for browsers that do not know that directive.
    answer.headers.emplace_back("X-Frame-Options", "DENY");
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

}  // namespace

bool same_secret(const std::string& given, const std::string& expected) {
    // Every byte of the expected text is compared, whatever the given text is; only the
    // length of the expected one shows in the time taken.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    // The differences are collected with OR and there is no early return. Where the given text is
    // too short, 0 stands in for its byte. A longer one, "abcd" against "abc", matches in all
    // compared bytes and is refused by the length difference set at the start.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

// Accepts a name or a bracketed address, optionally followed by a port; an empty text is refused.
// In both branches "at" ends up just past the host part, where the port check takes over.
bool host_well_formed(const std::string& host) {
    std::size_t at = 0;
    if (!host.empty() && host.front() == '[') {
        at = host.find(']');
        // At least two characters must stand between the brackets, as in "[::]", where the closing
        // one is at index 3.
        if (at == std::string::npos || at < 3) return false;
        for (std::size_t i = 1; i < at; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
        ++at;
    } else {
        while (at < host.size() && (std::isalnum(static_cast<unsigned char>(host[at])) ||
                                    std::string_view("-._~").find(host[at]) != std::string_view::npos))
            ++at;
        if (at == 0) return false;
    }
    if (at == host.size()) return true;
    // What follows must be a colon and one to five characters, which the next line requires to be
    // digits. In "localhost:8080" the colon is at 9 and the size is 14, which leaves 4.
    if (host[at] != ':' || at + 1 == host.size() || host.size() - at - 1 > 5) return false;
    return host.find_first_not_of("0123456789", at + 1) == std::string::npos;
}

Routes::Routes(Backend& backend, const ServerSettings& settings, const ServerCounters* counters)
    : backend_(backend), settings_(settings), counters_(counters) {
    // The files are built into the program, so their tags are computed once. fileTags_ and
    // kPageFiles share their index, and answer() relies on that.
    for (std::size_t i = 0; i < kPageFileCount; ++i) fileTags_.push_back(entity_tag(kPageFiles[i].bytes, kPageFiles[i].size));
}

// For live data: no-store keeps the answer out of caches, unlike the page's files, which are kept
// and revalidated.
Answer Routes::json(int status, const Json::Value& body) {
    Answer answer;
    answer.status = status;
    answer.contentType = "application/json; charset=utf-8";
    answer.body = texts::json_text(body, kUtf8);
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.encodable = true;
    return answer;
}

Answer Routes::error(int status, const std::string& error) {
    Json::Value body;
    body["ok"] = false;
    body["error"] = error;
    return json(status, body);
}

bool Routes::host_allowed(const RequestHead& head) const {
    // The Host is compared only when the server is bound to a loopback address. A foreign name
    // that resolves to this machine would reach the port, but it arrives in Host and is refused.
    if (!is_loopback(settings_.address)) return true;
    // No Host at all is no browser's request (HTTP/1.0 tools send none).
    return head.host.empty() || is_loopback(host_name(head.host));
}

// The data id of the path's unit, or nothing when the unit does not exist.
bool Routes::unit_of(const std::string& text, unsigned int& dataId) {
    // strtoull would also take leading spaces and a sign, and would wrap "-1" to a huge number, so
    // anything but digits is turned away first.
    if (text.empty() || text.size() > kMaxIdDigits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // Checked before the narrowing cast: with a 32-bit unsigned int, 4294967296 would otherwise
    // turn into 0 and could name another unit. dataId is written only when a unit matches.
    if (errno != 0 || value > UINT_MAX) return false;
    for (const UnitInfo& unit : backend_.units())
        if (unit.dataId == value) {
            dataId = static_cast<unsigned int>(value);
            return true;
        }
    return false;
}

Json::Value Routes::unit_view(unsigned int dataId, bool frames) {
    Json::Value view;
    view["dataId"] = dataId;
    // Fetched once, so "ready" and "snapshot" in one answer describe the same state even if a
    // round ends in between.
    Json::Value snapshot = backend_.snapshot(dataId);
    view["ready"] = snapshot.isObject();
    view["snapshot"] = snapshot;
    view["stats"] = backend_.stats(dataId);
    if (!frames) return view;
    // Set to an empty array first, so that a unit without frame lines shows [] and not a missing
    // member.
    view["frames"] = Json::Value(Json::arrayValue);
    for (const std::string& line : backend_.frames(dataId)) view["frames"].append(line);
    return view;
}

bool Routes::wants_frames(const RequestHead& head) {
    for (const auto& [name, value] : head.query)
        if (name == "frames") return value == "1";
    return false;
}

Json::Value Routes::listing() const {
    Json::Value body;
    body["writes"] = settings_.writes;
    // True only when writes are on and a token is set. The answer tells that a token is needed,
    // not what it is.
    body["tokenRequired"] = settings_.writes && !settings_.token.empty();
    body["history"] = backend_.has_history();
    body["units"] = Json::Value(Json::arrayValue);
    for (const UnitInfo& unit : backend_.units()) {
        Json::Value u;
        u["dataId"] = unit.dataId;
        body["units"].append(u);
    }
    return body;
}

// Tries the page's files by exact path, then the fixed API paths, then the paths of a single unit;
// whatever is left is a 404. Whether the request may read is settled before any of them.
Answer Routes::answer(const RequestHead& head) {
    if (!reads(head)) return error(404, "no such resource");
    for (std::size_t i = 0; i < kPageFileCount; ++i) {
        if (head.path != kPageFiles[i].path) continue;
        Answer answer;
        page_headers(answer);
        answer.headers.emplace_back("ETag", fileTags_[i]);
        // A reload of a file the browser has: no body.
        if (tag_matches(head.ifNoneMatch, fileTags_[i])) {
            // The tag and the cache headers are already set, so the 304 carries them; content type
            // and file stay unset because there is no body.
            answer.status = 304;
            return answer;
        }
        answer.contentType = kPageFiles[i].contentType;
        // Points to the built-in bytes, which live as long as the program, instead of copying them
        // into the body.
        answer.file = &kPageFiles[i];
        return answer;
    }
    if (head.path == "/api/units") return json(200, listing());
    if (head.path == "/api/history" || head.path == "/api/events") {
        const HistoryAnswer found = backend_.history(head.path == "/api/history" ? "history" : "events", head.query);
        Answer answer;
        answer.status = found.status;
        answer.contentType = found.contentType;
        answer.body = found.body;
        answer.headers.emplace_back("Cache-Control", "no-store");
        answer.encodable = true;
        return answer;
    }
    if (head.path == "/api/layout") return json(200, page_layout());
    if (head.path == "/api/stats") {
        Json::Value body;
        body["units"] = Json::Value(Json::arrayValue);
        for (const UnitInfo& unit : backend_.units()) body["units"].append(backend_.stats(unit.dataId));
        return json(200, body);
    }
    if (head.path == "/metrics") {
        std::vector<MetricsUnit> units;
        for (const UnitInfo& unit : backend_.units())
            units.push_back({unit.dataId, backend_.snapshot(unit.dataId), backend_.stats(unit.dataId)});
        Answer answer;
        answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
        answer.body = metrics_text(units);
        // Without counters the family is left out. The text is appended directly, which works
        // because metrics_text() ends with a line break.
        if (counters_ != nullptr)
            answer.body += "# HELP zel_http_connections_closed_total Connections of the page's server it closed: "
                           "not_reading (bytes of an answer or a live-update stream not taken for a few seconds), "
                           "request_too_slow (a request not whole in time)\n"
                           "# TYPE zel_http_connections_closed_total counter\n"
                           "zel_http_connections_closed_total{reason=\"not_reading\"} " +
                           std::to_string(counters_->notReading.load()) +
                           "\nzel_http_connections_closed_total{reason=\"request_too_slow\"} " +
                           std::to_string(counters_->requestTooSlow.load()) + "\n";
        answer.encodable = true;
        return answer;
    }
    if (head.path.compare(0, kUnitsPrefix.size(), kUnitsPrefix) == 0) {
        // For "/api/units/3/frames" the rest is "3/frames", the part "/frames" and the id text
        // "3". Without a slash the part is empty and the whole rest is the id.
        const std::string rest = head.path.substr(kUnitsPrefix.size());
        const std::size_t slash = rest.find('/');
        const std::string part = slash == std::string::npos ? "" : rest.substr(slash);
        unsigned int id = 0;
        if (part != "" && part != "/snapshot" && part != "/frames") return error(404, "no such resource");
        if (!unit_of(rest.substr(0, slash), id)) return error(404, "no unit with this data id");
        // frames=0: the view without its frame lines (the page's frame view closed).
        if (part.empty()) {
            // Frames are included unless the query says frames=0. If the parameter is repeated,
            // the last one decides.
            bool frames = true;
            for (const auto& [name, value] : head.query)
                if (name == "frames") frames = value != "0";
            return json(200, unit_view(id, frames));
        }
        Json::Value body;
        body["dataId"] = id;
        if (part == "/snapshot") {
            body["snapshot"] = backend_.snapshot(id);
            body["ready"] = body["snapshot"].isObject();
        } else {
            body["frames"] = Json::Value(Json::arrayValue);
            for (const std::string& line : backend_.frames(id)) body["frames"].append(line);
        }
        return json(200, body);
    }
    return error(404, "no such resource");
}

std::optional<Answer> Routes::refuse_write(const RequestHead& head) const {
    // The order of the checks decides which refusal a client sees: writes off, then the token, the
    // media type and the origin. An empty optional means that none of them objects.
    if (!settings_.writes) return error(403, "writes are off (zel-host --http-writes)");
    if (!settings_.token.empty()) {
        const std::string prefix = "Bearer ";
        const bool given = head.authorization.compare(0, prefix.size(), prefix) == 0;
        // The test of "given" must come first: substr throws when the header is shorter than the
        // prefix.
        if (!given || !same_secret(head.authorization.substr(prefix.size()), settings_.token)) {
            Answer answer = error(401, "a write needs the token: Authorization: Bearer TOKEN");
            // HTTP requires a 401 to name the scheme by which the client can authenticate.
            answer.headers.emplace_back("WWW-Authenticate", "Bearer");
            return answer;
        }
    }
    // A page of another site can post plain text or a form to this address, but not JSON
    // without asking first, and it cannot hide its origin.
    if (!is_json_media_type(head.contentType)) return error(415, "the body must be application/json");
    if (!head.origin.empty() && head.origin != "http://" + head.host)
        return error(403, "a write from another origin (" + head.origin + ")");
    return std::nullopt;
}

// Turns a write's JSON into one command line, or into the error answer that refuses it. With
// several units, a set-point for unit 3 becomes "control 3 ", the command number, " text " and a
// JSON payload with signal_id and SetValue.
std::variant<std::string, Answer> Routes::write_command(const std::string& text) {
    Json::Value body;
    Json::CharReaderBuilder builder;
    // Must precede the stackLimit line, because strictMode replaces the whole set of settings,
    // that limit included. Strict mode also refuses comments, duplicate keys and text after the
    // object.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = kWriteNesting;
    std::string errors;
    std::istringstream stream(text);
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, stream, &body, &errors);
    } catch (const Json::Exception&) {
        // Nested deeper than the limit: no write is.
    }
    if (!parsed || !body.isObject()) return error(400, "the body is no JSON object");
    // An unknown member is refused rather than ignored, so a misspelled name does not pass
    // unnoticed. It must run before the lookups below, since body is not const and body["unit"]
    // would add a missing member.
    for (const std::string& name : body.getMemberNames())
        if (name != "unit" && name != "setpoint" && name != "relay" && name != "value")
            return error(400, "unknown member \"" + name + "\"");
    const Json::Value& unit = body["unit"];
    unsigned int dataId = 0;
    if (!unit.isUInt() || !unit_of(std::to_string(unit.asUInt()), dataId))
        return error(400, "\"unit\" must be the data id of a unit");
    const bool setpoint = body.isMember("setpoint"), relay = body.isMember("relay");
    // Equal means that both are named or neither is.
    if (setpoint == relay) return error(400, "name one \"setpoint\" or one \"relay\"");
    const Json::Value& id = body[setpoint ? "setpoint" : "relay"];
    if (!id.isString() || !plain_id(id.asString())) return error(400, "the signal id must be 1..32 letters, digits or _");

    std::string command = "control ";
    // The data id is part of the command only when the runner has several units; the unit was
    // checked above in either case.
    if (backend_.multi_unit()) command += std::to_string(dataId) + " ";
    if (setpoint) {
        const Json::Value& value = body["value"];
        const bool number = value.isNumeric() && !value.isBool();
        if (!number && !(value.isString() && plain_value_text(value.asString())))
            return error(400, "\"value\" must be a number, or a number's text");
        // Built as JSON and not pasted together, so quoting is left to the writer. A value given
        // as text stays a JSON string and keeps the digits as typed.
        Json::Value payload;
        payload["signal_id"] = id;
        payload["SetValue"] = value;
        return command + std::to_string(control::kWriteSetpoint) + " text " + texts::json_text(payload, kUtf8);
    }
    if (body.isMember("value")) return error(400, "a relay id names its value itself");
    bool asText = false;
    // Whether a relay id travels bare or inside a JSON payload is a setting of the unit, so it is
    // looked up by the data id.
    for (const UnitInfo& u : backend_.units())
        if (u.dataId == dataId) asText = u.relayIdAsText;
    command += std::to_string(control::kWriteRelay) + " text ";
    // The bare id needs no quoting, since plain_id admitted neither spaces nor quotes.
    if (asText) return command + id.asString();
    Json::Value payload;
    payload["signal_id"] = id;
    return command + texts::json_text(payload, kUtf8);
}

}  // namespace zelhost::http
