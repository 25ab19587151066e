// The web server over a scripted runner, for the page's browser test: two units built
// from records the script changes, and every write line shown instead of carried out.
//   fake_runner [--writes] [--token TOKEN]
// First line on standard output: {"url": "..."}. Then, per line of standard input:
//   ready ID                  the unit's first round: it has data from now on
//   set ID REFERENCE VALUE    a coil (1..), input (10001..) or register (3xxxx, 4xxxx) of
//                             the unit's record; the unit's round ends
//   age ID MS                 the age of the unit's last good round (stale past 60 s)
//   answer JSON               how the next writes are answered
//   quit
// Each write from the page: {"submitted": "LINE"} on standard output.
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <json/reader.h>
#include <json/writer.h>
#include "record/record_map.h"
#include "server.h"
#include "signals/snapshot.h"

namespace {

struct Scripted : zelhost::http::Backend {
    std::mutex mutex;
    std::map<unsigned int, zel_Data_t> records;
    std::map<unsigned int, bool> ready;
    std::map<unsigned int, unsigned> rounds;
    std::map<unsigned int, Json::Int64> ageMs;
    Json::Value answer;

    std::vector<zelhost::http::UnitInfo> units() override { return {{7, true}, {8, true}}; }
    bool multi_unit() override { return true; }
    Json::Value snapshot(unsigned int id) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!ready[id]) return Json::Value();
        Json::Value snapshot;
        signals::assign_snapshot(records[id], snapshot);
        return snapshot;
    }
    Json::Value stats(unsigned int id) override {
        std::lock_guard<std::mutex> lock(mutex);
        Json::Value stats;
        stats["cmd"] = "stats";
        stats["ok"] = true;
        stats["unit"] = id;
        stats["port"] = "/dev/pts/fake";
        stats["state"] = "answering";
        stats["counters"]["requests"] = 12 * rounds[id];
        stats["counters"]["good"] = 12 * rounds[id];
        stats["counters"]["roundsCompleted"] = rounds[id];
        stats["counters"]["roundsAbandoned"] = 0;
        if (ready[id]) stats["lastGoodRoundAgeMs"] = ageMs[id];
        stats["staleAfterMs"] = 60000;
        stats["hasData"] = ready[id];
        stats["line"]["down"] = false;
        return stats;
    }
    std::vector<std::string> frames(unsigned int id) override {
        return {"unit " + std::to_string(id) + " tx 07 03 00 06 00 04 (crc good)"};
    }
    Json::Value submit(const std::string& line) override {
        Json::Value shown;
        shown["submitted"] = line;
        std::cout << Json::FastWriter().write(shown) << std::flush;
        std::lock_guard<std::mutex> lock(mutex);
        return answer;
    }
};

bool set_reference(zel_Data_t& record, int reference, int value) {
    const int offset = record::offset_of(reference);
    if (offset < 0) return false;
    if (reference < 30001) record::bytes(record)[offset] = static_cast<std::uint8_t>(value);
    else record::put_le16(record, static_cast<std::size_t>(offset), static_cast<std::uint16_t>(value));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zelhost::http::ServerSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--writes") settings.writes = true;
        else if (arg == "--token" && i + 1 < argc) settings.token = argv[++i];
        else {
            std::cerr << "fake_runner: unknown argument " << arg << "\n";
            return 2;
        }
    }
    Scripted backend;
    backend.answer["cmd"] = "control";
    backend.answer["ok"] = true;
    backend.answer["outcome"] = 1;
    zelhost::http::Server server(backend, settings);
    server.start();
    Json::Value hello;
    hello["url"] = server.url();
    std::cout << Json::FastWriter().write(hello) << std::flush;

    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        Json::Value reply;
        reply["ok"] = true;
        unsigned int id = 0;
        if (word == "quit") break;
        if (word == "ready" && words >> id) {
            std::lock_guard<std::mutex> lock(backend.mutex);
            backend.ready[id] = true;
            ++backend.rounds[id];
        } else if (word == "set" && words >> id) {
            int reference = 0, value = 0;
            std::lock_guard<std::mutex> lock(backend.mutex);
            if (!(words >> reference >> value) || !set_reference(backend.records[id], reference, value))
                reply["ok"] = false;
            ++backend.rounds[id];
        } else if (word == "age" && words >> id) {
            Json::Int64 ms = 0;
            std::lock_guard<std::mutex> lock(backend.mutex);
            if (words >> ms) backend.ageMs[id] = ms;
            else reply["ok"] = false;
        } else if (word == "answer") {
            Json::CharReaderBuilder builder;
            std::string errors;
            std::istringstream rest(line.substr(6));
            std::lock_guard<std::mutex> lock(backend.mutex);
            reply["ok"] = Json::parseFromStream(builder, rest, &backend.answer, &errors);
        } else {
            reply["ok"] = false;
        }
        if (reply["ok"].asBool() && word != "answer") server.round_completed(id);
        std::cout << Json::FastWriter().write(reply) << std::flush;
    }
    server.stop();
    return 0;
}
