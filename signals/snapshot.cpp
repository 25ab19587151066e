#include "signals/snapshot.h"
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <sys/mman.h>
#include <unordered_map>
#include <utility>
#include "signals/encodings.h"
#include "signals/tables.h"

namespace signals {

namespace {

// Texts are copied into the snapshot, never referenced: the host may keep a copy of it
// after the plug-in is unloaded (the names are keys that outlive it, see MemberKeys). A
// member already holding the same text is left alone, and one holding a text of the same
// length is written over in place (the string is the member's own: a copy of the document
// copies its strings), so a round whose texts keep their lengths allocates nothing for them.
void set_text(Json::Value& member, const char* text, std::size_t length) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (member.getString(&begin, &end) && static_cast<std::size_t>(end - begin) == length) {  // false unless a string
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

// A number or a boolean is written only when it differs: most readings hold still from
// round to round, and comparing costs less than assigning a Value.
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

// The member names, each stored once for the process and handed to the document as the
// key itself, not as a copy (see MemberKeys). In the order the build assigns the members
// (assign_members), the same order as the handles a device keeps; the alarm points'
// names are also the keys of "AlertArray"'s booleans.
class MemberKeys {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    static const MemberKeys& get();

    const char* key(std::size_t index) const { return starts_[index]; }
    const char* alarm_key(std::size_t point) const { return starts_[firstAlarm_ + point]; }

    // The index of the member whose key sits at this address, kNone for a key of anyone
    // else's (a copy of a name, a name we do not have): only our own keys point here.
    std::size_t index_of(const char* key) const {
        const std::less<const char*> before;
        if (before(key, bytes_ + kIndexBytes) || !before(key, bytes_ + size_)) return kNone;
        std::uint16_t index = 0;
        std::memcpy(&index, key - kIndexBytes, kIndexBytes);
        return index < starts_.size() && starts_[index] == key ? index : kNone;
    }
    // The index of the member of this name, kNone for a name that is not one of ours.
    std::size_t index_of_name(std::string_view name) const {
        const auto found = byName_.find(name);
        return found == byName_.end() ? kNone : found->second;
    }
    // The alarm point whose name sits at this address, kNone for any other key.
    std::size_t alarm_of(const char* key) const {
        const std::size_t index = index_of(key);
        return index != kNone && index - firstAlarm_ < std::size(kAlarmPoints) ? index - firstAlarm_ : kNone;
    }

private:
    // Each name is stored behind its index (two bytes), so that a key's address gives it.
    static constexpr std::size_t kIndexBytes = sizeof(std::uint16_t);

    explicit MemberKeys(const std::vector<const char*>& names);

    const char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::vector<const char*> starts_;
    std::unordered_map<std::string_view, std::size_t> byName_;
    std::size_t firstAlarm_ = 0;
};

void alerts_by_name(Json::Value& alerts, const zel_Data_t& record) {
    const MemberKeys& keys = MemberKeys::get();
    for (std::size_t i = 0; i < std::size(kAlarmPoints); ++i)
        set_bool(alerts[Json::StaticString(keys.alarm_key(i))], alarm_active(kAlarmPoints[i], record));
}

// The booleans found by walking "AlertArray" and telling each of ours by its key's address:
// no look-up, and no handle per boolean for a device to keep. Booleans not found (removed,
// put back under a copy of the name, "AlertArray" replaced) are put in again under our key,
// so that the next round finds them the same way.
void alerts_in_order(Json::Value& alerts, const zel_Data_t& record) {
    if (!alerts.isObject()) alerts = Json::Value(Json::objectValue);
    const MemberKeys& keys = MemberKeys::get();
    bool found[kAlarmCount] = {};
    std::size_t assigned = 0;
    auto it = alerts.begin();
    for (Json::ArrayIndex left = alerts.size(); left != 0; --left, ++it) {
        const char* nameEnd = nullptr;
        const std::size_t point = keys.alarm_of(it.memberName(&nameEnd));
        if (point == MemberKeys::kNone) continue;  // the host's own member: left as it is
        set_bool(*it, alarm_active(kAlarmPoints[point], record));
        found[point] = true;
        ++assigned;
    }
    if (assigned == std::size(kAlarmPoints)) return;
    for (std::size_t i = 0; i < std::size(kAlarmPoints); ++i) {
        if (found[i]) continue;
        alerts.removeMember(keys.alarm_key(i));  // a copy of the name, if the host put one back
        set_bool(alerts[Json::StaticString(keys.alarm_key(i))], alarm_active(kAlarmPoints[i], record));
    }
}

// How a build finds each member: by its name (made when missing), where this build found
// them (in the same order; no look-up at all), or not at all, only noting the names in
// their order (for MemberKeys). One class rather than three: the walk over the tables is
// compiled once.
class Members {
public:
    static Members by_name(Json::Value& snapshot) { return {&snapshot, nullptr, nullptr, nullptr}; }
    static Members naming(std::vector<const char*>& names) { return {nullptr, &names, nullptr, nullptr}; }
    static Members noted(Json::Value* const* handles, std::vector<Json::Value>* spareTexts) {
        return {nullptr, nullptr, handles, spareTexts};
    }

    Json::Value& top(const char* name) {
        if (next_ != nullptr) return **next_++;
        if (names_ != nullptr) {
            names_->push_back(name);
            return scratch_;
        }
        return (*snapshot_)[Json::StaticString(MemberKeys::get().key(index_++))];
    }
    void alerts(Json::Value& alerts, const zel_Data_t& record) {
        if (next_ != nullptr) alerts_in_order(alerts, record);
        else if (names_ == nullptr) {
            if (!alerts.isObject()) alerts = Json::Value(Json::objectValue);  // replaced by the host
            alerts_by_name(alerts, record);
        }
    }

private:
    Members(Json::Value* snapshot, std::vector<const char*>* names, Json::Value* const* next,
            std::vector<Json::Value>* spareTexts)
        : snapshot_(snapshot), names_(names), next_(next), spareTexts_(spareTexts) {}
    Json::Value* snapshot_;
    std::vector<const char*>* names_;
    Json::Value* const* next_;
    std::vector<Json::Value>* spareTexts_;
    std::size_t index_ = 0;
    Json::Value scratch_;

public:
    // The update time's text changes its length now and then (second 9 to 10, 59 to 0).
    // Where the handles are kept, so are the strings of the lengths it had before: the
    // member takes the one of the new length and gives back its own, and a round
    // allocates nothing for it once each length has come once.
    void set_changing_text(Json::Value& member, const char* text, std::size_t length) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (spareTexts_ != nullptr && member.getString(&begin, &end) &&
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
// each member of the snapshot (top) and assigns "AlertArray"'s booleans (alerts). The
// signals in table order, then the two members of no table.
void assign_members(const zel_Data_t& record, Members& members) {
    const std::uint8_t* bytes = record::bytes(record);
    for_each_signal(Overloaded{
        [&](Table, const CoilState& row) {
            set_text(members.top(row.name), two_state(bytes[row.source.offset], row.text0, row.text1));
        },
        [&](Table, const AlarmPoint& point) {
            set_text(members.top(point.name), alarm_text(alarm_active(point, record)));
        },
        [&](Table, const RegisterSignal& row) { assign_registers(record, row, members.top(row.name)); },
        [&](Table, const FlagBit& row) { set_text(members.top(row.name), flag(raw(record, row.source), row.bit)); }});

    members.alerts(members.top(kAlertArrayName), record);
    char time[kUpdateTimeTextSize];
    const std::size_t length = update_time_text(record, time);
    members.set_changing_text(members.top(kUpdateTimeName), time, length);
}

// Top-level members of a snapshot: the signals, "AlertArray" and the update time.
constexpr std::size_t kHandleCount = kSignalCount + 2;

// What the keys rely on in jsoncpp (1.9, as Debian ships it):
// - a key given as Json::StaticString is kept as the pointer itself (the key's policy is
//   noDuplication): the object's key is our address, a copy of the object (the host's,
//   the prototype's) keeps that address, and nothing in the library ever frees it;
// - the walk of an object (begin() to end()) gives each member with its key's address
//   (memberName), and a member's address stays as long as the member is in the object.
// The names live in pages mapped once for the process and never unmapped nor written
// again: a copy of the snapshot that the host keeps after the plug-in is unloaded still
// has its keys, and no allocation is ever handed an address among them, so a key at one
// of them is one of ours, bearing that name, whatever the host did to the object. A build
// therefore finds its members by walking the object and reading the keys' addresses; a
// place noted by one build is never used by the next.
MemberKeys::MemberKeys(const std::vector<const char*>& names) {
    for (const char* name : names) size_ += kIndexBytes + std::strlen(name) + 1;
    void* pages = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    char* at = static_cast<char*>(pages);
    bytes_ = at;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto index = static_cast<std::uint16_t>(i);
        std::memcpy(at, &index, kIndexBytes);
        at += kIndexBytes;
        const std::size_t length = std::strlen(names[i]) + 1;
        std::memcpy(at, names[i], length);
        starts_.push_back(at);
        byName_.emplace(std::string_view(at, length - 1), i);
        at += length;
    }
    ::mprotect(pages, size_, PROT_READ);  // read-only from here; should it fail, nothing writes there anyway
    firstAlarm_ = static_cast<std::size_t>(
        std::find_if(names.begin(), names.end(),
                     [](const char* name) { return std::strcmp(name, kAlarmPoints[0].name) == 0; }) -
        names.begin());
}

const MemberKeys& MemberKeys::get() {
    static const MemberKeys keys = [] {
        std::vector<const char*> names;
        Members naming = Members::naming(names);
        assign_members(zel_Data_t{}, naming);
        if (names.size() != kHandleCount) throw std::logic_error("the snapshot's members and its keys differ in number");
        return MemberKeys(names);
    }();
    return keys;
}

}  // namespace

void assign_snapshot(const zel_Data_t& record, Json::Value& snapshot) {
    Members byName = Members::by_name(snapshot);
    assign_members(record, byName);
}

namespace {

// Every member once, as an all-zero record gives them: a fresh device's first snapshot
// starts as a copy of it (a copy clones the members, our keys with them, with no look-up
// and no comparison of names). Made once for the process.
const Json::Value& prototype() {
    static const Json::Value made = [] {
        Json::Value members;
        assign_snapshot(zel_Data_t{}, members);
        return members;
    }();
    return made;
}

}  // namespace

namespace {

// Notes where each member of ours lives, by walking the object (into: one place per
// member, in MemberKeys' order); returns how many it found. A member that is not in the
// object leaves its place as it was.
template <class Object, class Handle>
std::size_t note_members(Object& snapshot, Handle* into) {
    const MemberKeys& keys = MemberKeys::get();
    std::size_t found = 0;
    // Counted rather than compared with end(): one call into the library less a member.
    auto it = snapshot.begin();
    for (Json::ArrayIndex left = snapshot.size(); left != 0; --left, ++it) {
        const char* nameEnd = nullptr;
        const std::size_t index = keys.index_of(it.memberName(&nameEnd));
        if (index == MemberKeys::kNone) continue;  // the host's own, or a look-up's null member
        into[index] = &*it;
        ++found;  // a name is in an object once, so each index comes at most once
    }
    return found;
}

}  // namespace

std::size_t SnapshotHandles::find(Json::Value& snapshot) { return note_members(snapshot, members_.data()); }

void SnapshotHandles::repair(Json::Value& snapshot) {
    const MemberKeys& keys = MemberKeys::get();
    std::fill(members_.begin(), members_.end(), nullptr);
    find(snapshot);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i] != nullptr) continue;
        // Removed, or put back under a copy of its name: in again under our key. Inserting
        // moves no other member, so the handles found so far stay.
        snapshot.removeMember(keys.key(i));
        members_[i] = &snapshot[Json::StaticString(keys.key(i))];
    }
}

void SnapshotHandles::assign(const zel_Data_t& record, Json::Value& snapshot) {
    const bool fresh = snapshot.isNull() || (snapshot.isObject() && snapshot.empty());
    if (fresh) snapshot = prototype();
    if (!snapshot.isObject()) {
        // Not ours to replace: the build by name refuses it as the JSON library does.
        assign_snapshot(record, snapshot);
        return;
    }
    if (members_.size() != kHandleCount) members_.assign(kHandleCount, nullptr);
    if (find(snapshot) != kHandleCount) repair(snapshot);
    // A first build keeps no spare string: the text it replaces is the prototype's.
    Members noted = Members::noted(members_.data(), fresh ? nullptr : &spareTexts_);
    assign_members(record, noted);
}

void SnapshotMembers::take(const Json::Value& snapshot) {
    if (members_.size() != kHandleCount) members_.resize(kHandleCount);
    std::fill(members_.begin(), members_.end(), nullptr);
    note_members(snapshot, members_.data());
}

const Json::Value* SnapshotMembers::find(std::string_view name) const {
    const std::size_t index = MemberKeys::get().index_of_name(name);
    return index == MemberKeys::kNone || index >= members_.size() ? nullptr : members_[index];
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
