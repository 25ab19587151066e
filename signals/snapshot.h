#pragma once
#include <cstddef>
#include <string_view>
#include <vector>
#include <json/value.h>
#include "record/zel_Data_t.h"

namespace signals {

inline constexpr const char* kUpdateTimeName = "更新时间";
inline constexpr const char* kAlertArrayName = "AlertArray";

// Assigns every member of the snapshot from the record: the 155 signals, "更新时间" and
// the 56 booleans of "AlertArray". Members are replaced in place and none is removed, so
// members that look-ups by other names added stay. Texts are copied into the document; the
// names are keys kept for the whole process, so the host may keep the object after the
// plug-in is unloaded.
void assign_snapshot(const zel_Data_t& record, Json::Value& snapshot);

// The same assignment, for a device's snapshot that the host can reach (command 803) and
// change between two builds: each build walks the object and tells its members by their
// keys, which are ours alone, then assigns through what it found; no look-up by name.
// Members the host removed, or put back under a copy of the name, are put in again; the
// host's own members are left as they are. What one build found, the next never uses.
class SnapshotHandles {
public:
    void assign(const zel_Data_t& record, Json::Value& snapshot);

private:
    // Notes where each member of ours lives; returns how many were found.
    std::size_t find(Json::Value& snapshot);
    // Every member of ours that find() missed, put in under our key.
    void repair(Json::Value& snapshot);

    std::vector<Json::Value*> members_;   // this build's: where each member lives
    std::vector<Json::Value> spareTexts_;  // the update time's strings of other lengths
};

// Our members of a snapshot, by name, as one walk of the object finds them: for a reader
// that looks many of them up while the object stays as it is (the round's check pass,
// under jsonMutex_), at the cost of that walk instead of a look-up in the object each.
class SnapshotMembers {
public:
    void take(const Json::Value& snapshot);
    // The member of this name as take() found it; nullptr for a name that is none of the
    // snapshot's own, or a member that the object did not hold.
    const Json::Value* find(std::string_view name) const;

private:
    std::vector<const Json::Value*> members_;
};

// True when the snapshot member of this name holds text (a state, an alarm, a flag, an
// enumeration, the update time) or the "AlertArray" object: nothing that a check of numbers
// can read. False for the numbers and for names that are no member of the snapshot.
bool holds_text(std::string_view name);

}  // namespace signals
