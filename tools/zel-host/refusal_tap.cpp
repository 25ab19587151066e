#include "refusal_tap.h"
#include <iostream>
#include <mutex>
#include <streambuf>
#include "texts/refusal.h"

namespace zelhost {

namespace {
// The watch of the call this thread is making; threads that make none write straight on.
thread_local RefusalWatch* activeWatch = nullptr;
}  // namespace

// No buffer of its own: every byte reaches the stream below at once, in the order and
// the pieces the writer gave, and each thread's line is gathered in its own watch, so
// that lines of several threads never mix here.
class RefusalTap : public std::streambuf {
public:
    explicit RefusalTap(std::streambuf* next) : next_(next) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return next_->pubsync() == 0 ? 0 : traits_type::eof();
        const char byte = traits_type::to_char_type(c);
        if (activeWatch != nullptr) activeWatch->take(&byte, 1);
        return next_->sputc(byte);
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (activeWatch != nullptr && count > 0) activeWatch->take(bytes, static_cast<std::size_t>(count));
        return next_->sputn(bytes, count);
    }
    int sync() override { return next_->pubsync(); }

private:
    std::streambuf* const next_;
};

void install_refusal_tap() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Never destroyed: std::cout is flushed through it until the very end of the process.
        static RefusalTap* const tap = new RefusalTap(std::cout.rdbuf());
        std::cout.rdbuf(tap);
    });
}

RefusalWatch::RefusalWatch(int command) : command_(command), outer_(activeWatch) { activeWatch = this; }

RefusalWatch::~RefusalWatch() { activeWatch = outer_; }

void RefusalWatch::take(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != '\n') {
            // A line longer than any refusal line is not one; keep its head only.
            if (partial_.size() < 4096) partial_ += bytes[i];
            continue;
        }
        if (std::optional<std::string> reason = control::refusal_reason(partial_, command_)) reason_ = std::move(reason);
        partial_.clear();
    }
}

}  // namespace zelhost
