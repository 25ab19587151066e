// The live updates' event texts and the delta between two views of a unit.
#include "live_updates.h"
#include <algorithm>
#include "texts/json_text.h"

namespace zelhost::http {

namespace {

constexpr texts::JsonTextStyle kUtf8{true};

// How many of `before`'s first lines the frames dropped: the smallest D for which what is
// left of `before` opens `after` (all of them when nothing does).
Json::ArrayIndex frames_dropped(const Json::Value& before, const Json::Value& after) {
    const Json::ArrayIndex size = before.size();
    for (Json::ArrayIndex drop = 0; drop < size; ++drop) {
        const Json::ArrayIndex kept = size - drop;
        if (kept > after.size()) continue;
        bool opens = true;
        for (Json::ArrayIndex i = 0; i < kept && opens; ++i) opens = before[drop + i] == after[i];
        if (opens) return drop;
    }
    return size;
}

}  // namespace

Json::Value view_delta(const Json::Value& before, const Json::Value& after) {
    Json::Value delta(Json::objectValue);
    delta["dataId"] = after["dataId"];
    for (const std::string& name : after.getMemberNames()) {
        if (name == "dataId" || name == "frames" || before[name] == after[name]) continue;
        if (name == "snapshot" && before[name].isObject() && after[name].isObject()) continue;
        delta["set"][name] = after[name];
    }
    const Json::Value& was = before["snapshot"];
    const Json::Value& now = after["snapshot"];
    if (was.isObject() && now.isObject() && was != now) {
        for (const std::string& name : now.getMemberNames())
            if (!was.isMember(name) || was[name] != now[name]) delta["snapshot"][name] = now[name];
        for (const std::string& name : was.getMemberNames())
            if (!now.isMember(name)) delta["removed"].append(name);
    }
    const Json::Value& framesBefore = before["frames"];
    const Json::Value& framesAfter = after["frames"];
    if (framesAfter.isArray() && framesBefore != framesAfter) {
        const Json::ArrayIndex drop = framesBefore.isArray() ? frames_dropped(framesBefore, framesAfter) : 0;
        const Json::ArrayIndex kept = framesBefore.isArray() ? framesBefore.size() - drop : 0;
        Json::Value& frames = delta["frames"];
        frames["drop"] = static_cast<Json::Int>(drop);
        frames["add"] = Json::Value(Json::arrayValue);
        for (Json::ArrayIndex i = kept; i < framesAfter.size(); ++i) frames["add"].append(framesAfter[i]);
    }
    return delta;
}

void LiveUpdates::round_completed(unsigned int dataId) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++units_[dataId].rounds;
    ++generation_;
}

std::uint64_t LiveUpdates::generation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

std::uint64_t LiveUpdates::rounds(unsigned int dataId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_[dataId].rounds;
}

EventText LiveUpdates::next_event(unsigned int dataId, std::uint64_t& seen, bool frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    Unit& of = units_[dataId];
    Texts& unit = frames ? of.withFrames : of.withoutFrames;
    if (unit.builtAt != of.rounds) {
        const std::uint64_t at = of.rounds;
        const Json::Value before = unit.view;
        const std::uint64_t from = unit.builtAt;
        // The view is made without the lock: round_completed must not wait for it.
        lock.unlock();
        Json::Value view = makeView_(dataId, frames);
        EventText delta;
        if (from != UINT64_MAX)
            delta = std::make_shared<const std::string>("event: delta\ndata: " +
                                                        texts::json_text(view_delta(before, view), kUtf8) + "\n\n");
        lock.lock();
        // Only this server's one thread makes views; the rounds may have gone on meanwhile.
        unit.view = std::move(view);
        unit.builtAt = at;
        unit.deltaFrom = from;
        unit.whole.reset();
        unit.delta = delta;
    }
    const bool follows = unit.delta && seen == unit.deltaFrom;
    seen = unit.builtAt;
    if (follows) return unit.delta;
    // The whole view's text only for a stream that needs it: new, or behind.
    if (!unit.whole)
        unit.whole = std::make_shared<const std::string>("event: unit\ndata: " + texts::json_text(unit.view, kUtf8) + "\n\n");
    return unit.whole;
}

}  // namespace zelhost::http
