#include "signals/snapshot.h"
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>
#include "signals/encodings.h"
#include "signals/tables.h"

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

// A number of the snapshot: every one is a double (the encodings give doubles).
double register_number(const zel_Data_t& record, const RegisterSignal& row) {
    const std::uint16_t value = raw(record, row.source);
    switch (row.encoding) {
        case Encoding::Number:
            return number(value);
        case Encoding::Tenths:
            return tenths(value);
        case Encoding::SignedTenths:
            return signed_tenths(value);
        case Encoding::Hundredths:
            return hundredths(value);
        case Encoding::Energy:
            return energy(value, record::le16(record, row.source.offset + 2u));
        case Encoding::Enumeration:
            break;  // a text: assigned by set_text
    }
    return 0;
}

// Numbers and booleans, like texts, are assigned only when they change: most of a unit's
// values stay from one round to the next.
void set_number(Json::Value& member, double value) {
    if (member.type() != Json::realValue || member.asDouble() != value) member = value;
}

void set_bool(Json::Value& member, bool value) {
    if (member.type() != Json::booleanValue || member.asBool() != value) member = value;
}

void assign_registers(const zel_Data_t& record, const RegisterSignal& row, Json::Value& value) {
    if (row.encoding == Encoding::Enumeration)
        set_text(value, enumeration(raw(record, row.source), row.texts));
    else
        set_number(value, register_number(record, row));
}

// Spare strings of the update time a device makes room for at first: the lengths its text
// takes within an hour (a second and a minute of one or two digits, the other length
// than the one it shows). A further length (hour 9 to 10, a new month) grows the room once.
constexpr std::size_t kUpdateTimeSpares = 2;

// Longest text: "65535-255-255 255:255:255" and its terminator.
constexpr std::size_t kUpdateTimeTextSize = 26;

// The round's time stamp (year LE16, month, day, hour, minute, second) as "Y-M-D h:m:s",
// plain decimal without padding: 2024-3-5 7:4:9. Writes the text into out, terminated,
// and returns its length.
std::size_t update_time_text(const zel_Data_t& record, char (&out)[kUpdateTimeTextSize]) {
    const std::uint8_t* stamp = record.updateTime;
    const unsigned parts[] = {record::le16(stamp), stamp[2], stamp[3], stamp[4], stamp[5], stamp[6]};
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

void alerts_by_name(Json::Value& alerts, const zel_Data_t& record) {
    for (const AlarmPoint& point : kAlarmPoints) set_bool(member(alerts, point.name), alarm_active(point, record));
}

// The alarm points by name in the order an object keeps its members (bytes compared, then
// lengths: as std::string_view compares), each with its row; made once for the process.
const std::vector<std::pair<std::string_view, const AlarmPoint*>>& alerts_in_member_order() {
    static const auto order = [] {
        std::vector<std::pair<std::string_view, const AlarmPoint*>> rows;
        for (const AlarmPoint& point : kAlarmPoints) rows.emplace_back(point.name, &point);
        std::sort(rows.begin(), rows.end());
        return rows;
    }();
    return order;
}

// "AlertArray"'s booleans walked in member order beside the sorted rows: no look-up, and
// no handle per boolean for a device to keep. Should a boolean be missing (the array
// replaced, members removed), all are assigned by name.
void alerts_in_order(Json::Value& alerts, const zel_Data_t& record) {
    const auto& rows = alerts_in_member_order();
    std::size_t next = 0, assigned = 0;
    for (auto it = alerts.begin(); it != alerts.end() && next < rows.size(); ++it) {
        const char* end = nullptr;
        const char* begin = it.memberName(&end);
        const std::string_view key(begin, static_cast<std::size_t>(end - begin));
        while (next < rows.size() && rows[next].first < key) ++next;
        if (next < rows.size() && rows[next].first == key) {
            set_bool(*it, alarm_active(*rows[next].second, record));
            ++next;
            ++assigned;
        }
    }
    if (assigned != rows.size()) alerts_by_name(alerts, record);
}

// How a build finds each member: by its name (made when missing), by its name noting
// where each one lives, or where they were noted (in the same order; no look-up at all).
// One class rather than three: the walk over the tables is compiled once.
class Members {
public:
    static Members by_name(Json::Value& snapshot) { return {&snapshot, nullptr, nullptr, nullptr}; }
    static Members noting(Json::Value& snapshot, std::vector<Json::Value*>& noted) {
        return {&snapshot, &noted, nullptr, nullptr};
    }
    static Members noted(Json::Value* const* handles, std::vector<Json::Value>* spareTexts) {
        return {nullptr, nullptr, handles, spareTexts};
    }

    Json::Value& top(const char* name) {
        if (next_ != nullptr) return **next_++;
        Json::Value& value = member(*snapshot_, name);
        if (noted_ != nullptr) noted_->push_back(&value);
        return value;
    }
    void alerts(Json::Value& alerts, const zel_Data_t& record) {
        if (next_ != nullptr) alerts_in_order(alerts, record);
        else alerts_by_name(alerts, record);
    }

private:
    Members(Json::Value* snapshot, std::vector<Json::Value*>* noted, Json::Value* const* next,
            std::vector<Json::Value>* spareTexts)
        : snapshot_(snapshot), noted_(noted), next_(next), spareTexts_(spareTexts) {}
    Json::Value* snapshot_;
    std::vector<Json::Value*>* noted_;
    Json::Value* const* next_;
    std::vector<Json::Value>* spareTexts_;

public:
    // The update time's text changes its length now and then (second 9 to 10, 59 to 0).
    // Where the handles are kept, so are the strings of the lengths it had before: the
    // member takes the one of the new length and gives back its own, and a round
    // allocates nothing for it once each length has come once.
    void set_changing_text(Json::Value& member, const char* text, std::size_t length) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (spareTexts_ != nullptr && member.isString() && member.getString(&begin, &end) &&
            static_cast<std::size_t>(end - begin) != length) {
            for (Json::Value& spare : *spareTexts_) {
                if (!spare.getString(&begin, &end) || static_cast<std::size_t>(end - begin) != length) continue;
                member.swap(spare);
                break;
            }
            if (member.getString(&begin, &end) && static_cast<std::size_t>(end - begin) != length) {
                // A length not had before: the old string is kept.
                if (spareTexts_->capacity() == 0) spareTexts_->reserve(kUpdateTimeSpares);
                spareTexts_->push_back(std::move(member));
            }
        }
        set_text(member, text, length);
    }
};

// Every member in one order, the one statement of what a snapshot holds: `members` finds
// each member of the snapshot (top) and assigns "AlertArray"'s booleans (alerts).
void assign_members(const zel_Data_t& record, Members& members) {
    const std::uint8_t* bytes = record::bytes(record);
    for (const CoilState& row : kCoilStates)
        set_text(members.top(row.name), two_state(bytes[row.source.offset], row.text0, row.text1));

    Json::Value& alerts = members.top(kAlertArrayName);
    for (const AlarmPoint& point : kAlarmPoints) set_text(members.top(point.name), alarm_text(alarm_active(point, record)));
    members.alerts(alerts, record);

    for (const RegisterSignal& row : kHoldingSignals) assign_registers(record, row, members.top(row.name));
    for (const RegisterSignal& row : kInputSignals) assign_registers(record, row, members.top(row.name));
    for (const FlagBit& row : kFlagBits) set_text(members.top(row.name), flag(raw(record, row.source), row.bit));

    char time[kUpdateTimeTextSize];
    const std::size_t length = update_time_text(record, time);
    members.set_changing_text(members.top(kUpdateTimeName), time, length);
}

// Members of the snapshot that a device keeps a handle to: all but "AlertArray"'s own.
constexpr std::size_t kHandleCount = std::size(kCoilStates) + 1 + std::size(kAlarmPoints) +
                                     std::size(kHoldingSignals) + std::size(kInputSignals) + std::size(kFlagBits) + 1;

}  // namespace

void assign_snapshot(const zel_Data_t& record, Json::Value& snapshot) {
    Members byName = Members::by_name(snapshot);
    assign_members(record, byName);
}

namespace {

// The top-level members of an object in the order it keeps them.
std::vector<Json::Value*> in_member_order(Json::Value& object) {
    std::vector<Json::Value*> members;
    members.reserve(object.size());
    for (Json::Value& value : object) members.push_back(&value);
    return members;
}

// Every member once, as an all-zero record gives them, and for each handle (in table
// order) the place of its member among the object's members: a fresh device's first
// snapshot starts as a copy of it (a copy clones the members in their order, with no
// look-up and no comparison of names) and takes its handles from those places. Made once
// for the process.
struct Prototype {
    Json::Value members;
    std::vector<std::size_t> places;
};

const Prototype& prototype() {
    static const Prototype made = [] {
        Prototype p;
        assign_snapshot(zel_Data_t{}, p.members);
        Json::Value copy = p.members;
        std::vector<Json::Value*> handles;
        Members noting = Members::noting(copy, handles);
        assign_members(zel_Data_t{}, noting);
        const std::vector<Json::Value*> order = in_member_order(copy);
        for (Json::Value* handle : handles)
            p.places.push_back(static_cast<std::size_t>(std::find(order.begin(), order.end(), handle) - order.begin()));
        return p;
    }();
    return made;
}

}  // namespace

void SnapshotHandles::assign(const zel_Data_t& record, Json::Value& snapshot) {
    const bool held = holds(snapshot);
    if (!held) {
        members_.clear();
        owner_ = nullptr;
        std::vector<Json::Value*> noted;
        noted.reserve(kHandleCount);
        if (snapshot.isNull() || (snapshot.isObject() && snapshot.empty())) {
            const Prototype& p = prototype();
            snapshot = p.members;
            const std::vector<Json::Value*> order = in_member_order(snapshot);
            for (std::size_t place : p.places) noted.push_back(order[place]);
        } else {
            Members noting = Members::noting(snapshot, noted);
            assign_members(record, noting);
        }
        // Kept only once every member is there: a build that throws part-way looks them up
        // again next time.
        members_ = std::move(noted);
        owner_ = &snapshot;
    }
    // A first build keeps no spare string: the text it replaces is the prototype's.
    Members noted = Members::noted(members_.data(), held ? &spareTexts_ : nullptr);
    assign_members(record, noted);
}

// The object they were taken in, still holding its first member where it was: a snapshot
// replaced as a whole (assigned, emptied, a copy put in its place) has new members.
// Members are never removed one by one: look-ups of other names only add.
bool SnapshotHandles::holds(const Json::Value& snapshot) const {
    if (owner_ != &snapshot || members_.size() != kHandleCount || !snapshot.isObject() ||
        snapshot.size() < kHandleCount)
        return false;
    const char* first = kCoilStates[0].name;
    return snapshot.find(first, first + std::strlen(first)) == members_.front();
}

bool holds_text(std::string_view name) {
    // Gathered once from the tables: the map file's listing asks this of every "AI" name.
    static const std::set<std::string_view> texts = [] {
        std::set<std::string_view> found{kUpdateTimeName, kAlertArrayName};
        for_each_signal([&found](Table, const auto& row) {
            if (holds_text(row)) found.insert(row.name);
        });
        return found;
    }();
    return texts.count(name) != 0;
}

}  // namespace signals
