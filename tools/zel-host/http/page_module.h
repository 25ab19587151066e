#pragma once
// The page as zel-host loads it: a module of its own (zel-host-page.so), opened only for
// --http, so that a runner without the page loads no web server and none of the TLS and
// compression libraries the server's library brings with it.
#include <memory>
#include <string>
#include "backend.h"
#include "settings.h"

namespace zelhost::http {

// What the runner calls of the page's server.
class PageServer {
public:
    virtual ~PageServer() = default;
    // Binds and starts serving; throws std::runtime_error naming the address and reason.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual std::string url() const = 0;
    // From any thread: a round of the unit ended.
    virtual void round_completed(unsigned int dataId) = 0;
};

// The module's one entry point, looked up by name; it throws what the server throws.
using MakePageServer = PageServer* (*)(Backend& backend, const ServerSettings& settings);
inline constexpr const char* kMakePageServerSymbol = "zel_make_page_server";

}  // namespace zelhost::http
