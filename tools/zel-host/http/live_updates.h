#pragma once
// The live updates' texts: each unit's whole view once for a stream that has none (or
// missed rounds), and otherwise only what changed since the view before. Each text is
// made once per round, however many streams follow.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <json/value.h>

namespace zelhost::http {

// The members of `after` that differ from `before`, as the page applies them:
//   {"dataId": N,
//    "set": {member: value, ...},          // top-level members of the view, whole
//    "snapshot": {signal: value, ...},     // signals whose value changed or came
//    "removed": [signal, ...],             // signals the snapshot no longer has
//    "frames": {"drop": D, "add": [...]}}  // frames: the first D dropped, these appended
// A snapshot that becomes or stops being an object goes whole, in "set".
Json::Value view_delta(const Json::Value& before, const Json::Value& after);

using EventText = std::shared_ptr<const std::string>;

class LiveUpdates {
public:
    // Makes a unit's view (as GET /api/units/ID answers it), with its frame lines or without.
    using ViewMaker = std::function<Json::Value(unsigned int dataId, bool frames)>;
    explicit LiveUpdates(ViewMaker makeView) : makeView_(std::move(makeView)) {}

    // A round of the unit ended; any thread.
    void round_completed(unsigned int dataId);
    // Counts every round_completed: a stream that saw this number has missed none since.
    std::uint64_t generation();
    // The unit's rounds so far.
    std::uint64_t rounds(unsigned int dataId);
    // The event to send a stream whose last view of the unit was at `seen` rounds (UINT64_MAX:
    // none): "event: delta" when that was the view the latest text follows, else
    // "event: unit" with the whole view; `seen` becomes the rounds it brings the stream to.
    // Streams with the frame lines and those without each have texts of their own, made
    // only while a stream of that kind asks.
    EventText next_event(unsigned int dataId, std::uint64_t& seen, bool frames);

private:
    // The view made at `builtAt` rounds and its texts (the whole one once a stream asks
    // for it); the delta follows the view made at `deltaFrom`.
    struct Texts {
        std::uint64_t builtAt = UINT64_MAX, deltaFrom = UINT64_MAX;
        Json::Value view;
        EventText whole, delta;
    };
    struct Unit {
        std::uint64_t rounds = 0;
        Texts withoutFrames, withFrames;
    };
    ViewMaker makeView_;
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::map<unsigned int, Unit> units_;
};

}  // namespace zelhost::http
