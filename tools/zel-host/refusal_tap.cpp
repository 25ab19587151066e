#include "refusal_tap.h"
#include <iostream>
#include <mutex>
#include <streambuf>
#include <utility>
#include "texts/refusal.h"

namespace zelhost {

namespace {
// The watch of the call this thread is making; threads that make none write straight on.
thread_local RefusalWatch* activeWatch = nullptr;
// This thread's text since its last line end, while a sink takes the lines.
thread_local std::string pendingLine;

std::mutex sinkMutex;
std::function<void(std::string)> lineSink;  // under sinkMutex
}  // namespace

// No buffer of its own: every byte reaches the stream below (or the sink's line) at once,
// in the order the writer gave, and each thread's line is gathered in its own watch, so
// that lines of several threads never mix here.
class RefusalTap : public std::streambuf {
public:
    explicit RefusalTap(std::streambuf* next) : next_(next) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : traits_type::eof();
        const char byte = traits_type::to_char_type(c);
        return pass(&byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override { return pass(bytes, count); }
    int sync() override {
        std::lock_guard<std::mutex> lock(sinkMutex);
        if (!lineSink) return next_->pubsync();
        if (!pendingLine.empty()) lineSink(std::exchange(pendingLine, {}));
        return 0;
    }

private:
    std::streamsize pass(const char* bytes, std::streamsize count) {
        if (count <= 0) return 0;
        if (activeWatch != nullptr) activeWatch->take(bytes, static_cast<std::size_t>(count));
        std::lock_guard<std::mutex> lock(sinkMutex);
        if (!lineSink) return next_->sputn(bytes, count);
        for (std::streamsize i = 0; i < count; ++i) {
            pendingLine += bytes[i];
            if (bytes[i] == '\n') lineSink(std::exchange(pendingLine, {}));
        }
        return count;
    }

    std::streambuf* const next_;
};

void route_stdout_lines(std::function<void(std::string)> sink) {
    std::cout.flush();
    std::lock_guard<std::mutex> lock(sinkMutex);
    lineSink = std::move(sink);
}

void install_refusal_tap() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Never destroyed: std::cout is flushed through it until the very end of the process.
        static RefusalTap* const tap = new RefusalTap(std::cout.rdbuf());
        std::cout.rdbuf(tap);
    });
}

RefusalWatch::RefusalWatch(int command)
    : RefusalWatch([command](std::string_view line) { return texts::refusal_reason(line, command); }) {}

RefusalWatch::RefusalWatch(Pick pick) : pick_(std::move(pick)), outer_(activeWatch) { activeWatch = this; }

RefusalWatch::~RefusalWatch() { activeWatch = outer_; }

void RefusalWatch::take(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != '\n') {
            // A line longer than any refusal line is not one; keep its head only.
            if (partial_.size() < 4096) partial_ += bytes[i];
            continue;
        }
        if (std::optional<std::string> reason = pick_(partial_)) reason_ = std::move(reason);
        partial_.clear();
    }
}

}  // namespace zelhost
