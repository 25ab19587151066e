// zel-host-page.so: the page's server behind the interface the runner loads it by.
#include "page_module.h"
#include "server.h"

namespace zelhost::http {
namespace {

// Wraps the web server in the abstract interface that the runner calls, so the runner needs
// nothing of the server but one C symbol. The factory below builds the wrapper, which holds the
// server by value and forwards each call unchanged.
class ModuleServer final : public PageServer {
public:
    ModuleServer(Backend& backend, const ServerSettings& settings) : server_(backend, settings) {}
    void start() override { server_.start(); }
    void stop() override { server_.stop(); }
    std::string url() const override { return server_.url(); }
    void round_completed(unsigned int dataId) override { server_.round_completed(dataId); }

private:
    Server server_;
};

}  // namespace
}  // namespace zelhost::http

extern "C" __attribute__((visibility("default"))) zelhost::http::PageServer* zel_make_page_server(
    zelhost::http::Backend& backend, const zelhost::http::ServerSettings& settings) {
    // Handed over as a raw pointer: the caller must delete it, which runs the server's destructor
    // through the interface's virtual one.
    return new zelhost::http::ModuleServer(backend, settings);
}
