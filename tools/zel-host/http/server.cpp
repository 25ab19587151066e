// The web server's event loop (libmicrohttpd): the connections and their deadlines, each
// answer in the coding its client accepts, the live-update streams, and the writes' way
// to the runner.
#include "server.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <arpa/inet.h>
#include <microhttpd.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "encoding.h"
#include "live_updates.h"
#include "routes.h"

namespace zelhost::http {

namespace {

using Clock = std::chrono::steady_clock;

// A live-update stream's answer goes out in pieces of at most this size.
constexpr std::size_t kStreamBlock = 8 * 1024;
// How often the deadlines are looked at.
constexpr auto kSweep = std::chrono::milliseconds(250);
constexpr int kListenBacklog = 64;

// One connection, for its deadline.
struct Connection {
    int fd = -1;
    Clock::time_point since;  // opened, or its last answer sent
    bool receiving = true;    // the head or body of a request still coming
    bool cut = false;
    // The bytes on their way to the client at the last look, and when they last went down
    // (or none waited).
    int queued = 0;
    Clock::time_point moved;
};

// The bytes sent to the client and not yet acknowledged by it, or not yet sent; -1 where
// the kernel does not say.
int send_queue(int fd) {
    int bytes = 0;
    return fd >= 0 && ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// Host headers as no browser sends them: more than one, or one that is not a name or
// address with a port alone (`127.0.0.1:80@evil.example`). A space before the colon and a
// folded line the library refuses itself (400), being strict with clients.
struct HeadCheck {
    unsigned hosts = 0;
    const char* problem = nullptr;
};

MHD_Result check_header(void* cls, MHD_ValueKind, const char* key, std::size_t keySize, const char* value,
                        std::size_t valueSize) {
    auto& check = *static_cast<HeadCheck*>(cls);
    if (keySize == 4 && strncasecmp(key, "host", 4) == 0) {
        ++check.hosts;
        const std::string host(value ? value : "", value ? valueSize : 0);
        if (!host.empty() && !host_well_formed(host)) check.problem = "a Host that is no name, address and port";
    }
    return check.problem ? MHD_NO : MHD_YES;
}

const char* malformed_head(MHD_Connection* connection) {
    HeadCheck check;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &check_header, &check);
    if (check.problem == nullptr && check.hosts > 1) check.problem = "more than one Host";
    return check.problem;
}

// One request, between the calls the library makes for it.
struct Request {
    RequestHead head;
    Coding coding = Coding::identity;
    bool write = false;
    // Holds the upload as it arrives; from hand_to_runner on it holds the command line built from
    // it.
    std::string body;
    bool waiting = false;  // handed to the runner
    bool answered = false;
    Json::Value answer;
};

// A header that was not sent and one sent empty look the same to the callers: both give "".
std::string header(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : "";
}

MHD_Result query_argument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<QueryArguments*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Returns what on_connection stored as the socket's context, or null. The caller must hold
// connectionMutex while it uses the result, since the ticker reads the same fields.
Connection* connection_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

// In an event stream a line that begins with a colon is a comment, which clients skip, so this
// keeps the connection busy without raising an event. One shared text serves every stream.
const EventText kKeepAliveComment = std::make_shared<const std::string>(": keep-alive\n\n");

}  // namespace

// One live-update stream: what it was sent of each unit, and what waits to go.
struct Stream {
    Server::Impl& server;
    MHD_Connection* connection;
    bool frames;  // the views with their frame lines (frames=1)
    std::map<unsigned int, std::uint64_t> seen;  // per unit: the rounds of the view it has
    std::deque<EventText> pending;
    std::size_t offset = 0;  // into pending.front()
    Clock::time_point lastWrite = Clock::now();
};

struct Server::Impl {
    Backend& backend;
    // Declared before routes, which keeps a reference to it; members are built in the order of
    // declaration.
    ServerSettings settings;
    Routes routes;
    LiveUpdates updates;
    MHD_Daemon* daemon = nullptr;
    int port = 0;
    // Atomic because the stream and writer code also reads it without holding a lock.
    std::atomic<bool> stopping{false};

    std::mutex connectionMutex;
    std::set<Connection*> connections;
    std::condition_variable tick;
    std::thread ticker;

    std::mutex streamMutex;
    std::size_t streamCount = 0;
    std::set<Stream*> parked;  // suspended until a round ends or the keep-alive is due

    std::mutex writeMutex;
    std::condition_variable writeWake;
    std::deque<std::pair<MHD_Connection*, Request*>> writes;
    // Counts the write that has left the queue for the runner too, so it can be one more than
    // writes.size(); the limit applies to both together.
    std::size_t writesOpen = 0;  // queued or with the runner
    std::thread writer;

    ServerCounters counters;

    Impl(Backend& b, ServerSettings s)
        : backend(b), settings(std::move(s)), routes(backend, settings, &counters),
          updates([this](unsigned int id, bool frames) { return routes.unit_view(id, frames); }) {}

    bool cut(MHD_Connection* connection) {
        std::lock_guard<std::mutex> lock(connectionMutex);
        const Connection* c = connection_of(connection);
        return c != nullptr && c->cut;
    }

    // Ends the deadline for the request: from here the sweep leaves the connection alone, however
    // long the answer takes.
    void answering(MHD_Connection* connection) {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (Connection* c = connection_of(connection)) c->receiving = false;
    }

    MHD_Result send(MHD_Connection* connection, const Request& request, const Answer& answer) {
        answering(connection);
        MHD_Response* response;
        if (answer.file != nullptr) {
            // PERSISTENT makes the library use the bytes in place, which is right because the
            // page's files live as long as the program.
            response = MHD_create_response_from_buffer(answer.file->size, const_cast<unsigned char*>(answer.file->bytes),
                                                       MHD_RESPMEM_PERSISTENT);
        } else {
            const bool encode = answer.encodable && request.coding != Coding::identity && worth_encoding(answer.body.size());
            const std::string body = encode ? http::encode(answer.body, request.coding) : std::string();
            const std::string& bytes = encode ? body : answer.body;
            // The bytes belong to a local string or to the caller's answer, and both are gone
            // before the library has sent them, so it must take a copy.
            response = MHD_create_response_from_buffer(bytes.size(), const_cast<char*>(bytes.data()), MHD_RESPMEM_MUST_COPY);
            if (response != nullptr && encode)
                MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, coding_name(request.coding));
            // Vary is sent even when this client got the plain form, so that a cache does not hand
            // one client's coding to another.
            if (response != nullptr && answer.encodable)
                MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
        }
        if (response == nullptr) return MHD_NO;
        if (!answer.contentType.empty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
        for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned int>(answer.status), response);
        // Gives up only this function's reference; a queued response keeps its own until it has
        // been sent.
        MHD_destroy_response(response);
        return queued;
    }

    MHD_Result open_stream(MHD_Connection* connection, const Request& request) {
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            if (stopping || streamCount >= kMaxEventClients)
                return send(connection, request, Routes::error(503, "too many live-update clients"));
            ++streamCount;
        }
        auto* stream = new Stream{*this, connection, Routes::wants_frames(request.head), {}, {}, 0, Clock::now()};
        // Every unit's whole view at once, then what changed as each round ends.
        for (const UnitInfo& unit : backend.units()) stream->seen[unit.dataId] = UINT64_MAX;
        answering(connection);
        MHD_Response* response =
            MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &Impl::stream_read, stream, &Impl::stream_end);
        if (response == nullptr) {
            stream_end(stream);
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }

    static ssize_t stream_read(void* cls, std::uint64_t, char* buffer, std::size_t max) {
        Stream& stream = *static_cast<Stream*>(cls);
        Impl& s = stream.server;
        if (s.stopping) return MHD_CONTENT_READER_END_OF_STREAM;
        // Cut for not reading: the library would not write to it again to find out.
        if (s.cut(stream.connection)) return MHD_CONTENT_READER_END_WITH_ERROR;
        if (stream.pending.empty()) {
            const std::uint64_t generation = s.updates.generation();
            for (auto& [id, seen] : stream.seen)
                if (s.updates.rounds(id) != seen) stream.pending.push_back(s.updates.next_event(id, seen, stream.frames));
            if (stream.pending.empty() && Clock::now() - stream.lastWrite >= kKeepAlive)
                stream.pending.push_back(kKeepAliveComment);
            if (stream.pending.empty()) {
                std::lock_guard<std::mutex> lock(s.streamMutex);
                if (s.stopping) return MHD_CONTENT_READER_END_OF_STREAM;
                // A round that ended since the look above finds the stream not yet parked.
                if (s.updates.generation() != generation) return 0;
                s.parked.insert(&stream);
                MHD_suspend_connection(stream.connection);
                return 0;
            }
        }
        std::size_t written = 0;
        while (written < max && !stream.pending.empty()) {
            const std::string& text = *stream.pending.front();
            const std::size_t n = std::min(max - written, text.size() - stream.offset);
            std::memcpy(buffer + written, text.data() + stream.offset, n);
            written += n;
            stream.offset += n;
            if (stream.offset == text.size()) {
                stream.pending.pop_front();
                stream.offset = 0;
            }
        }
        stream.lastWrite = Clock::now();
        return static_cast<ssize_t>(written);
    }

    static void stream_end(void* cls) {
        auto* stream = static_cast<Stream*>(cls);
        {
            std::lock_guard<std::mutex> lock(stream->server.streamMutex);
            // Does nothing for a stream that is not parked. For one that is, it keeps
            // resume_streams from reaching a deleted stream.
            stream->server.parked.erase(stream);
            --stream->server.streamCount;
        }
        delete stream;
    }

    // Wakes every parked stream, whether or not it has something to send: each looks for itself in
    // stream_read and parks again if there is nothing.
    void resume_streams() {
        std::lock_guard<std::mutex> lock(streamMutex);
        for (Stream* stream : parked) MHD_resume_connection(stream->connection);
        parked.clear();
    }

    // The write waits for the runner on the writer's thread; its connection sleeps meanwhile.
    MHD_Result hand_to_runner(MHD_Connection* connection, Request& request, const std::string& command) {
        {
            std::lock_guard<std::mutex> lock(writeMutex);
            if (!stopping && writesOpen < kMaxWaitingWrites) {
                ++writesOpen;
                // Everything the writer reads is set, and the connection suspended, before the
                // lock is released. The writer needs the lock to take the entry, so it cannot
                // resume the connection too early.
                request.body = command;
                request.waiting = true;
                writes.emplace_back(connection, &request);
                MHD_suspend_connection(connection);
                writeWake.notify_one();
                return MHD_YES;
            }
        }
        return send(connection, request, Routes::error(503, "too many writes waiting for the unit"));
    }

    void write_loop() {
        std::unique_lock<std::mutex> lock(writeMutex);
        for (;;) {
            writeWake.wait(lock, [this] { return stopping || !writes.empty(); });
            // Stopping ends the loop only once the queue is empty, so each write still waiting
            // gets an answer and its connection is resumed.
            if (writes.empty()) return;
            const auto [connection, request] = writes.front();
            writes.pop_front();
            // The runner may take long, so the lock is not held meanwhile and new writes can
            // queue. The request stays valid: its connection is suspended, and only this thread
            // resumes it.
            lock.unlock();
            // Once the server is stopping, queued writes are answered without reaching the unit;
            // one already submitted runs to its end.
            Json::Value answer = stopping ? stopping_answer() : backend.submit(request->body);
            lock.lock();
            request->answer = std::move(answer);
            // The answer and this flag must be in place before the resume below, because
            // on_request runs again on the library's thread and decides by them.
            request->answered = true;
            --writesOpen;
            MHD_resume_connection(connection);
        }
    }

    // Cuts the connections whose request did not come whole in time, and wakes the
    // streams for their keep-alive.
    void tick_loop() {
        Clock::time_point keepAlive = Clock::now();
        std::unique_lock<std::mutex> lock(connectionMutex);
        while (!stopping) {
            tick.wait_for(lock, kSweep);
            const Clock::time_point now = Clock::now();
            bool cutStream = false;
            for (Connection* c : connections) {
                if (c->cut) continue;
                // Bytes waiting for the client: it is judged by whether it takes them.
                const int queued = send_queue(c->fd);
                const bool waiting = queued > 0;
                if (queued >= 0 && (!waiting || queued < c->queued)) c->moved = now;
                if (queued >= 0) c->queued = queued;
                std::atomic<std::uint64_t>* why = nullptr;
                if (waiting && now - c->moved > kStalledAnswer) why = &counters.notReading;
                else if (!waiting && c->receiving && now - c->since > kRequestTime) why = &counters.requestTooSlow;
                if (why == nullptr) continue;
                // The library sees the end of the stream and closes the connection itself.
                ::shutdown(c->fd, SHUT_RDWR);
                c->cut = true;
                ++*why;
                cutStream = cutStream || !c->receiving;
            }
            // A stream parked until the next round is woken to see its end now.
            const bool keepAliveDue = now - keepAlive >= kKeepAlive;
            if (keepAliveDue) keepAlive = now;
            if (cutStream || keepAliveDue) {
                lock.unlock();
                resume_streams();
                lock.lock();
            }
        }
    }

    MHD_Result on_request(MHD_Connection* connection, const char* url, const char* method, const char* upload,
                          std::size_t* uploadSize, void** context) {
        auto* request = static_cast<Request*>(*context);
        if (request == nullptr) {
            // The head came whole.
            request = new Request;
            *context = request;
            RequestHead& head = request->head;
            head.method = method;
            head.path = url;
            head.host = header(connection, MHD_HTTP_HEADER_HOST);
            head.origin = header(connection, "Origin");
            head.contentType = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
            head.authorization = header(connection, MHD_HTTP_HEADER_AUTHORIZATION);
            head.ifNoneMatch = header(connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &query_argument, &head.query);
            request->coding = accepted_coding(header(connection, MHD_HTTP_HEADER_ACCEPT_ENCODING));
            if (const char* problem = malformed_head(connection))
                return send(connection, *request, Routes::error(400, std::string("malformed request: ") + problem));
            if (!routes.host_allowed(head))
                return send(connection, *request, Routes::error(403, "this server answers to its own address only"));
            if (routes.is_write(head)) {
                if (auto refusal = routes.refuse_write(head)) return send(connection, *request, *refusal);
                const std::string length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
                if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kMaxBodyBytes) return too_large(connection, *request);
                request->write = true;
                return MHD_YES;
            }
            if (routes.is_events(head)) return open_stream(connection, *request);
            // Answered at once: a body it came with is not read (the connection closes after).
            return send(connection, *request, routes.answer(head));
        }
        if (!request->write) {
            *uploadSize = 0;
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            // However the body is framed, no more of it is kept than a write can be.
            if (request->body.size() + *uploadSize > kMaxBodyBytes) return too_large(connection, *request);
            request->body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (request->answered) return send(connection, *request, Routes::json(MHD_HTTP_OK, request->answer));
        if (request->waiting) return MHD_YES;
        answering(connection);
        auto command = routes.write_command(request->body);
        if (const Answer* refusal = std::get_if<Answer>(&command)) return send(connection, *request, *refusal);
        return hand_to_runner(connection, *request, std::get<std::string>(command));
    }

    // A chunked body that grows past the limit cannot be answered in the middle: the
    // library takes no answer before the body is whole, so the connection closes.
    MHD_Result too_large(MHD_Connection* connection, const Request& request) {
        return send(connection, request,
                    Routes::error(413, "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes"));
    }

    void on_connection(MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* c = new Connection;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            c->fd = info ? info->connect_fd : -1;
            c->since = c->moved = Clock::now();
            connections.insert(c);
            *context = c;
        } else {
            auto* c = static_cast<Connection*>(*context);
            connections.erase(c);
            delete c;
            *context = nullptr;
        }
    }

    // Runs when a request is over, however it ended. The connection may stay open for another
    // request, so its deadline starts afresh from now.
    void on_completed(MHD_Connection* connection, void** context) {
        delete static_cast<Request*>(*context);
        *context = nullptr;
        std::lock_guard<std::mutex> lock(connectionMutex);
        if (Connection* c = connection_of(connection)) {
            c->receiving = true;
            c->since = Clock::now();
        }
    }
};

namespace {

// The library takes plain functions; cls is the Impl pointer that start() passes when it registers
// them.
MHD_Result request_callback(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                            const char* upload, std::size_t* uploadSize, void** context) {
    return static_cast<Server::Impl*>(cls)->on_request(connection, url, method, upload, uploadSize, context);
}

void completed_callback(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
    static_cast<Server::Impl*>(cls)->on_completed(connection, context);
}

void connection_callback(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
    static_cast<Server::Impl*>(cls)->on_connection(connection, context, code);
}

// The listening socket, bound: its port, or -1.
int listen_socket(const std::string& address, int port, int& boundPort) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // inet_pton reads numeric addresses and resolves no names, so this one name is translated by
    // hand, to IPv4.
    const std::string host = address == "localhost" ? "127.0.0.1" : address;
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof *v6;
    } else {
        return -1;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // SO_REUSEADDR alone: SO_REUSEPORT would let a second runner listen beside this one.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Keeps an IPv6 socket to IPv6, whatever the system's default: listening on "::" does not take
    // IPv4 clients as well.
    if (storage.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, kListenBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
        ::close(fd);
        return -1;
    }
    // Read back from the socket rather than copied from the argument, because for port 0 the
    // system picks the number. The function's return value is the descriptor.
    boundPort = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

}  // namespace

Server::Server(Backend& backend, ServerSettings settings)
    : impl_(std::make_unique<Impl>(backend, std::move(settings))) {}

Server::~Server() { stop(); }

void Server::start() {
    Impl& s = *impl_;
    const std::string problem = settings_problem(s.settings);
    if (!problem.empty()) throw std::runtime_error("--http: " + problem);
    const int fd = listen_socket(s.settings.address, s.settings.port, s.port);
    const std::string where = "--http " + s.settings.address + ":" + std::to_string(s.settings.port);
    if (fd < 0) throw std::runtime_error(where + ": cannot listen there (address in use, or not this machine's)");
    s.daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &request_callback, &s,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(kMaxConnections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned int>(kMaxConnectionsPerClient),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(kConnectionMemory),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(kIdleTimeoutSeconds),
        // No space before a header's colon, no folded lines, a Host in every HTTP/1.1 request.
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_NOTIFY_COMPLETED, &completed_callback, &s,
        MHD_OPTION_NOTIFY_CONNECTION, &connection_callback, &s,
        MHD_OPTION_END);
    if (s.daemon == nullptr) {
        ::close(fd);
        throw std::runtime_error(where + ": the web server did not start");
    }
    s.ticker = std::thread([&s] { s.tick_loop(); });
    s.writer = std::thread([&s] { s.write_loop(); });
}

void Server::stop() {
    Impl& s = *impl_;
    // Makes stop() harmless before start() and when repeated, as when the destructor follows an
    // explicit stop.
    if (s.daemon == nullptr) return;
    s.stopping = true;
    // Taken in turn (never one inside the other), so that neither thread misses the wake.
    for (std::mutex* mutex : {&s.connectionMutex, &s.writeMutex}) {
        std::lock_guard<std::mutex> lock(*mutex);
    }
    s.tick.notify_all();
    s.writeWake.notify_all();
    s.ticker.join();
    // Joined before the daemon stops: the writer first resumes each suspended write, and the
    // library requires that no connection is still suspended when it is stopped.
    s.writer.join();
    // The woken streams find stopping set and end; none can park again, since stream_read checks
    // the flag under streamMutex.
    s.resume_streams();
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
}

int Server::port() const { return impl_->port; }

std::string Server::url() const {
    const std::string& address = impl_->settings.address;
    const bool v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(impl_->port) + "/";
}

void Server::round_completed(unsigned int dataId) {
    // The round is recorded before the streams wake. In the other order a stream could look, find
    // nothing new and park again until the next round or keep-alive.
    impl_->updates.round_completed(dataId);
    impl_->resume_streams();
}

}  // namespace zelhost::http
