#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelhost {

// The plug-in says why it refused a command in a line of its own on std::cout (see
// texts/refusal.h). The tap sits under std::cout for the life of the runner, passes
// every byte on unchanged, and picks that line out for the call the runner is making on
// this thread. Install it once, before any thread writes to std::cout.
void install_refusal_tap();

// From now on std::cout's text is handed to `sink` instead of the stream below: each
// thread's text a line at a time (with its line end), or as far as it came when the
// thread flushes; so the text and each thread's order stay, and lines of several threads
// never mix. An empty sink passes the text straight on again.
void route_stdout_lines(std::function<void(std::string)> sink);

// Watches this thread's std::cout text while it lives: for the refusal line of `command`,
// or for the lines `pick` reads (its last answer stays; nothing: the line is none of them).
class RefusalWatch {
public:
    using Pick = std::function<std::optional<std::string>(std::string_view line)>;
    explicit RefusalWatch(int command);
    explicit RefusalWatch(Pick pick);
    ~RefusalWatch();
    RefusalWatch(const RefusalWatch&) = delete;
    RefusalWatch& operator=(const RefusalWatch&) = delete;

    // The reason of the refusal line seen so far; nothing when there was none.
    const std::optional<std::string>& reason() const { return reason_; }

private:
    friend class RefusalTap;
    void take(const char* bytes, std::size_t count);

    Pick pick_;
    std::string partial_;  // this thread's text since its last line end
    std::optional<std::string> reason_;
    RefusalWatch* outer_;
};

}  // namespace zelhost
