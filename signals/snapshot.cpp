#include "signals/snapshot.h"
#include <charconv>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>
#include "signals/alarm_points.h"
#include "signals/coil_states.h"
#include "signals/encodings.h"
#include "signals/flag_bits.h"
#include "signals/register_signals.h"

namespace signals {

namespace {

// Member names and texts are copied into the snapshot, never referenced: the host may keep
// a copy of it after the plug-in is unloaded. A member already holding the same text is
// left alone, and one holding a text of the same length is written over in place (the
// string is the member's own: a copy of the document copies its strings), so a round
// whose texts keep their lengths allocates nothing for them.
Json::Value& member(Json::Value& object, const char* name) { return object[name]; }

void set_text(Json::Value& member, const char* text, std::size_t length) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (member.isString() && member.getString(&begin, &end) && static_cast<std::size_t>(end - begin) == length) {
        if (std::memcmp(begin, text, length) != 0) std::memcpy(const_cast<char*>(begin), text, length);
        return;
    }
    member = Json::Value(text, text + length);
}

void set_text(Json::Value& member, const char* text) { set_text(member, text, std::strlen(text)); }

std::uint16_t raw(const zel_Data_t& record, Source source) { return record::le16(record, source.offset); }

Json::Value register_value(const zel_Data_t& record, const RegisterSignal& row) {
    const std::uint16_t value = raw(record, row.source);
    switch (row.encoding) {
        case Encoding::Number:
            return number(value);
        case Encoding::Tenths:
            return tenths(value);
        case Encoding::Hundredths:
            return hundredths(value);
        case Encoding::Energy:
            return energy(value, record::le16(record, row.source.offset + 2u));
        case Encoding::Enumeration:
            break;  // a text: assigned by set_text
    }
    return {};
}

void assign_registers(const zel_Data_t& record, const RegisterSignal& row, Json::Value& value) {
    if (row.encoding == Encoding::Enumeration)
        set_text(value, enumeration(raw(record, row.source), row.texts));
    else
        value = register_value(record, row);
}

// Longest text: "65535-255-255 255:255:255" and its terminator.
constexpr std::size_t kUpdateTimeTextSize = 26;

// The round's time stamp (year LE16, month, day, hour, minute, second) as "Y-M-D h:m:s",
// plain decimal without padding: 2024-3-5 7:4:9. Writes the text into out, terminated,
// and returns its length.
std::size_t update_time_text(const zel_Data_t& record, char (&out)[kUpdateTimeTextSize]) {
    const std::uint8_t* stamp = record.updateTime;
    const unsigned parts[] = {host::le16(stamp), stamp[2], stamp[3], stamp[4], stamp[5], stamp[6]};
    const char separators[] = {'-', '-', ' ', ':', ':', '\0'};
    char* at = out;
    char* const end = out + kUpdateTimeTextSize - 1;  // room for the terminator
    for (std::size_t i = 0; i < 6; ++i) {
        at = std::to_chars(at, end, parts[i]).ptr;  // the size above fits every stamp
        if (separators[i] != '\0') *at++ = separators[i];
    }
    *at = '\0';
    return static_cast<std::size_t>(at - out);
}

}  // namespace

namespace {

// Every member in one order, the one statement of what a snapshot holds: `members` finds
// each (top(name) a member of the snapshot, alert(array, name) one of "AlertArray").
template <class Members>
void assign_members(const zel_Data_t& record, Members& members) {
    const std::uint8_t* bytes = record::bytes(record);
    for (const CoilState& row : kCoilStates)
        set_text(members.top(row.name), two_state(bytes[row.source.offset], row.text0, row.text1));

    Json::Value& alerts = members.top(kAlertArrayName);
    for (const AlarmPoint& point : kAlarmPoints) {
        const bool active = alarm_active(point, record);
        set_text(members.top(point.name), alarm_text(active));
        members.alert(alerts, point.name) = active;
    }

    for (const RegisterSignal& row : kHoldingSignals) assign_registers(record, row, members.top(row.name));
    for (const RegisterSignal& row : kInputSignals) assign_registers(record, row, members.top(row.name));
    for (const FlagBit& row : kFlagBits) set_text(members.top(row.name), flag(raw(record, row.source), row.bit));

    char time[kUpdateTimeTextSize];
    const std::size_t length = update_time_text(record, time);
    set_text(members.top(kUpdateTimeName), time, length);
}

// Each member looked up by its name (and made when missing).
struct ByName {
    Json::Value& snapshot;
    Json::Value& top(const char* name) { return member(snapshot, name); }
    Json::Value& alert(Json::Value& alerts, const char* name) { return member(alerts, name); }
};

// Looked up by name, and where each one lives noted in order.
struct Noting {
    ByName byName;
    std::vector<Json::Value*>& noted;
    Json::Value& top(const char* name) { return note(byName.top(name)); }
    Json::Value& alert(Json::Value& alerts, const char* name) { return note(byName.alert(alerts, name)); }
    Json::Value& note(Json::Value& value) {
        noted.push_back(&value);
        return value;
    }
};

// Each member where it was noted, in the same order: no look-up at all.
struct Noted {
    Json::Value* const* next;
    Json::Value& top(const char*) { return **next++; }
    Json::Value& alert(Json::Value&, const char*) { return **next++; }
};

// Members of the snapshot, "AlertArray"'s own members counted in.
constexpr std::size_t kHandleCount = std::size(kCoilStates) + 1 + 2 * std::size(kAlarmPoints) +
                                     std::size(kHoldingSignals) + std::size(kInputSignals) + std::size(kFlagBits) + 1;

}  // namespace

void assign_snapshot(const zel_Data_t& record, Json::Value& snapshot) {
    ByName byName{snapshot};
    assign_members(record, byName);
}

void SnapshotHandles::assign(const zel_Data_t& record, Json::Value& snapshot) {
    if (!holds(snapshot)) {
        members_.clear();
        owner_ = nullptr;
        std::vector<Json::Value*> noted;
        noted.reserve(kHandleCount);
        Noting noting{ByName{snapshot}, noted};
        assign_members(record, noting);
        // Kept only once every member is there: a build that throws part-way looks them up
        // again next time.
        members_ = std::move(noted);
        owner_ = &snapshot;
        return;
    }
    Noted noted{members_.data()};
    assign_members(record, noted);
}

// The object they were taken in, still holding its first member where it was: a snapshot
// replaced as a whole (assigned, emptied, a copy put in its place) has new members.
// Members are never removed one by one: look-ups of other names only add.
bool SnapshotHandles::holds(const Json::Value& snapshot) const {
    if (owner_ != &snapshot || members_.size() != kHandleCount || !snapshot.isObject() ||
        snapshot.size() + std::size(kAlarmPoints) < kHandleCount)
        return false;
    const char* first = kCoilStates[0].name;
    return snapshot.find(first, first + std::strlen(first)) == members_.front();
}

namespace {

// The tables' answer for one name: the first row of that name decides.
bool scan_holds_text(std::string_view name) {
    if (name == kUpdateTimeName || name == kAlertArrayName) return true;
    for (const CoilState& row : kCoilStates)
        if (name == row.name) return true;
    for (const AlarmPoint& point : kAlarmPoints)
        if (name == point.name) return true;
    for (const FlagBit& row : kFlagBits)
        if (name == row.name) return true;
    for (const RegisterSignal& row : kHoldingSignals)
        if (name == row.name) return row.encoding == Encoding::Enumeration;
    for (const RegisterSignal& row : kInputSignals)
        if (name == row.name) return row.encoding == Encoding::Enumeration;
    return false;
}

}  // namespace

bool holds_text(std::string_view name) {
    // Gathered once from the tables: the map file's listing asks this of every "AI" name.
    static const std::set<std::string_view> texts = [] {
        std::set<std::string_view> found;
        const auto add = [&found](std::string_view candidate) {
            if (scan_holds_text(candidate)) found.insert(candidate);
        };
        add(kUpdateTimeName);
        add(kAlertArrayName);
        for (const CoilState& row : kCoilStates) add(row.name);
        for (const AlarmPoint& point : kAlarmPoints) add(point.name);
        for (const FlagBit& row : kFlagBits) add(row.name);
        for (const RegisterSignal& row : kHoldingSignals) add(row.name);
        for (const RegisterSignal& row : kInputSignals) add(row.name);
        return found;
    }();
    return texts.count(name) != 0;
}

}  // namespace signals
