// The runner's event loop: standard input cut into command lines, the page's commands,
// the answers and the end of the rounds, each request dispatched to its unit.
#include "runner.h"
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include "http/server.h"
#include "text_rules.h"
#include "thread_start.h"
#include "tools/process/stop_signals.h"

namespace zelhost {

namespace {

int signalPipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 's';
    if (::write(signalPipe[1], &byte, 1) < 0) {
        // The pipe is full: a signal is already waiting to be seen.
    }
}

bool is_quit(const std::string& text, bool multiUnit) {
    try {
        return parse_command(text, multiUnit).kind == Command::Kind::Quit;
    } catch (const std::invalid_argument&) {
        return false;  // answered as a bad command
    }
}

// Standard input cut into lines. Only the bytes just read are searched for line ends, and
// a line is kept only up to the longest command (and its "\r"): a line without end cannot
// grow memory. A longer one is handed on once, as far as it was kept, to be refused by its
// length; the rest of it is read away.
class InputLines {
public:
    // Hands on each line the bytes complete.
    template <typename Take>
    void take(const char* bytes, std::size_t count, Take&& line) {
        std::size_t start = 0, end = input_.size();
        input_.append(bytes, count);
        while ((end = input_.find('\n', end)) != std::string::npos) {
            if (!overlong_) line(input_.substr(start, end - start));
            overlong_ = false;
            start = ++end;
        }
        input_.erase(0, start);
        if (input_.size() > kMaxCommandLine + 1) {
            if (!overlong_) line(input_);
            overlong_ = true;
            input_.clear();
        }
    }
    // At the end of the input: its last line, where it has no line end.
    template <typename Take>
    void finish(Take&& line) {
        if (!input_.empty() && !overlong_) line(input_);
        input_.clear();
    }

private:
    std::string input_;
    bool overlong_ = false;  // the line being read is past the longest command
};

// The heap in use stays flat over rounds, scrapes and live updates, but what the threads
// free stays with malloc in its arenas (two of them, see main.cpp). Once a minute, whatever
// whole pages are free in them go back to the system.
class HeapTrim {
public:
    static constexpr std::chrono::seconds kEvery{60};
    // The longest the event loop may sleep before the next trim.
    std::chrono::milliseconds wait() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }
    void when_due() {
        if (Clock::now() < next_) return;
        ::malloc_trim(0);
        next_ = Clock::now() + kEvery;
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_ = Clock::now() + kEvery;
};

}  // namespace

Runner::Runner(RunnerConfig config) : config_(std::move(config)) {
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Runner::~Runner() {
    shutdown();
    if (eventFd_ >= 0) ::close(eventFd_);
}

void Runner::start() {
    output_.take_stdout(config_.logPath);  // the refusal tap under std::cout, before any thread writes to it
    try {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
        tools::catch_stop_signals(on_signal);

        if (!config_.workdir.empty() && ::chdir(config_.workdir.c_str()) != 0)
            throw std::runtime_error("--workdir " + config_.workdir + ": " + std::strerror(errno));
        load_plugin();
        create_units();
        open_lines();
        restore_caches();
        starting(config_.history.directory + ": the history's writer", [this] { start_history(); });
        starting("--http " + config_.httpAddress + ": the page server", [this] { start_http(); });
        for (auto& line : lines_) starting(line->settings().port + ": the line", [&line] { line->start(); });
    } catch (...) {
        // The reason is told after the lines that came before it.
        output_.flush_lines();
        throw;
    }
}

void Runner::post_event(Event event) {
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        events_.push_back(std::move(event));
    }
    wake();
}

void Runner::wake() {
    const std::uint64_t one = 1;
    if (::write(eventFd_, &one, sizeof one) < 0) {
        // The counter cannot overflow at this rate; the loop is woken anyway.
    }
}

int Runner::serve() {
    std::deque<Request> requests;
    InputLines lines;
    auto to_request = [&requests](std::string line) { requests.push_back({Request::Kind::User, std::move(line), 0}); };
    bool inputOpen = true, inFlight = false;
    HeapTrim heapTrim;
    for (;;) {
        while (!inFlight && !requests.empty()) {
            const Request request = requests.front();
            requests.pop_front();
            if (request.kind == Request::Kind::Finish) return rounds_status();
            if (request.kind == Request::Kind::User && request.text.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            if (request.kind == Request::Kind::User && is_quit(request.text, config_.multiUnit)) {
                Json::Value answer;
                answer["cmd"] = "quit";
                answer["ok"] = true;
                output_.answer(answer);
                return 0;
            }
            // Every request ends in exactly one event, also one refused at once.
            inFlight = true;
            answering_ = request.fromPage;
            answeringLine_ = request.text;
            dispatch(request);
        }
        // Nothing is left to wait for: no input, no automatic rounds, no answer pending, no
        // page that may still send a command.
        if (!inputOpen && !inFlight && requests.empty() && config_.intervalSeconds == 0 && !roundsDone_ && !http_)
            return 0;

        pollfd fds[3] = {{signalPipe[0], POLLIN, 0}, {eventFd_, POLLIN, 0}, {0, POLLIN, 0}};
        const int ready = ::poll(fds, inputOpen ? 3 : 2, static_cast<int>(heapTrim.wait().count()));
        heapTrim.when_due();
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents) {
            output_.note("zel-host: stopping on a signal");
            return 0;
        }
        if (fds[1].revents) {
            std::uint64_t count;
            if (::read(eventFd_, &count, sizeof count) < 0) {
                // Nothing to read: another wake-up took it; the queue says what is there.
            }
            std::deque<Event> events;
            {
                std::lock_guard<std::mutex> lock(eventMutex_);
                events.swap(events_);
            }
            // The page's commands take their turn behind the lines already read.
            if (httpBackend_)
                for (auto& command : httpBackend_->take_commands())
                    requests.push_back({Request::Kind::User, command->line, 0, command});
            for (Event& event : events) {
                switch (event.kind) {
                    case Event::Kind::Answer:
                        history_answer(event.answer, answering_ != nullptr);
                        if (answering_) {
                            // A write from the page: answered there, and told here for the log.
                            output_.note("zel-host: from the page: " + answering_->line + " -> " +
                                         Output::compact(event.answer));
                            answering_->answer.set_value(event.answer);
                            answering_.reset();
                        } else {
                            output_.answer(event.answer);
                        }
                        inFlight = false;
                        break;
                    case Event::Kind::Text: output_.answer_text(event.text); inFlight = false; break;
                    case Event::Kind::RoundsDone:
                        if (config_.table || config_.alarms)
                            for (std::size_t i = 0; i < units_.size(); ++i) requests.push_back({Request::Kind::Table, {}, i});
                        requests.push_back({Request::Kind::Finish, {}, 0});
                        break;
                }
            }
        }
        if (inputOpen && fds[2].revents) {
            char buffer[65536];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                inputOpen = false;
                lines.finish(to_request);
                continue;
            }
            lines.take(buffer, static_cast<std::size_t>(n), to_request);
        }
    }
}

Unit* Runner::find_unit(const Command& command, std::string& problem) {
    if (!command.hasUnit) return units_.front().get();
    for (auto& unit : units_)
        if (unit->config.dataId == command.dataId) return unit.get();
    problem = "no unit with data id " + std::to_string(command.dataId);
    return nullptr;
}

void Runner::dispatch(const Request& request) {
    if (request.kind == Request::Kind::Table) {
        // The snapshot needs no line: taken here, beside the rounds.
        post_event({Event::Kind::Text, {}, unit_view(*units_.at(request.unit))});
        return;
    }
    Command command;
    try {
        command = parse_command(request.text, config_.multiUnit);
    } catch (const std::invalid_argument& e) {
        Json::Value answer;
        answer["cmd"] = echo_of(request.text.substr(0, request.text.find_first_of(" \t")));
        answer["ok"] = false;
        answer["error"] = e.what();
        post_event({Event::Kind::Answer, answer, {}});
        return;
    }
    if (command.kind == Command::Kind::Stats && !command.hasUnit) {
        Json::Value answer;
        answer["cmd"] = "stats";
        answer["ok"] = true;
        answer["units"] = Json::Value(Json::arrayValue);
        for (auto& unit : units_) answer["units"].append(unit_stats(*unit));
        post_event({Event::Kind::Answer, answer, {}});
        return;
    }
    std::string problem;
    Unit* unit = find_unit(command, problem);
    if (unit == nullptr) {
        Json::Value answer;
        answer["cmd"] = command.name;
        answer["ok"] = false;
        answer["error"] = problem;
        post_event({Event::Kind::Answer, answer, {}});
        return;
    }
    // Only rounds and writes need the line; the rest is answered here and now, never behind
    // an exchange (the event loop takes one command at a time: the answers keep its order).
    if (needs_line(command))
        unit->line->post(unit->index, [this, unit, command] { execute(*unit, command); });
    else
        execute(*unit, command);
}

}  // namespace zelhost
