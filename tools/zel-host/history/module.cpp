// zel-host-history.so: the history store behind the interface the runner loads it by.
#include "reader.h"
#include "store.h"
#include "writer.h"

namespace zelhost::history {
namespace {

class HistoryStore final : public Store {
public:
    // The initialiser of reader_ calls path() and generation() on writer_, so writer_ must already
    // be built by then.
    HistoryStore(const Settings& settings, Note note)
        : writer_(settings, std::move(note)), reader_(writer_.path(), writer_.generation()) {}
    void open() override { writer_.open(); }
    void close() override { writer_.close(); }
    void round(unsigned int dataId, std::int64_t timeMs, const std::uint8_t* record, std::size_t size,
               std::int64_t staleAfterMs) override {
        // A record of any other size is dropped silently: the writer is handed only the pointer,
        // so the length has to be checked here.
        if (size == record::kSize) writer_.round(dataId, timeMs, record, staleAfterMs);
    }
    void round_failed(unsigned int dataId, std::int64_t timeMs, const std::string& why, bool lostPort) override {
        writer_.round_failed(dataId, timeMs, why, lostPort);
    }
    void event(Event event) override { writer_.event(std::move(event)); }
    Answer request(const std::string& what, const Arguments& arguments) override {
        return reader_.request(what, arguments);
    }
    bool export_csv(const std::string& from, const std::string& to, std::FILE* out, std::string& problem) override {
        return reader_.export_csv(from, to, out, problem);
    }

private:
    // Must stay declared before reader_. Members are built in declaration order, whatever the
    // initialiser list says, and are destroyed in reverse, so the reader goes first.
    Writer writer_;
    Reader reader_;
};

}  // namespace
}  // namespace zelhost::history

// C linkage keeps the name unmangled for lookup in the loaded module. The store is made with new,
// and the caller owns it.
extern "C" __attribute__((visibility("default"))) zelhost::history::Store* zel_make_history_store(
    const zelhost::history::Settings& settings, zelhost::history::Note note) {
    return new zelhost::history::HistoryStore(settings, std::move(note));
}
