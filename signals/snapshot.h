#pragma once
#include <string_view>
#include <vector>
#include <json/value.h>
#include "record/zel_Data_t.h"

namespace signals {

inline constexpr const char* kUpdateTimeName = "更新时间";
inline constexpr const char* kAlertArrayName = "AlertArray";

// Assigns every member of the snapshot from the record: the 155 signals, "更新时间" and
// the 56 booleans of "AlertArray". Members are replaced in place and none is removed, so
// members that look-ups by other names added stay. Names and texts are copied into the
// document, never referenced: the host may keep the object after the plug-in is unloaded.
void assign_snapshot(const zel_Data_t& record, Json::Value& snapshot);

// The same assignment, through where each member lives: taken by name at the first build
// (in the order the members are assigned) and kept, so that a rebuild looks nothing up;
// "AlertArray"'s booleans are walked in the order the object keeps them, beside the
// alarm points sorted once for the process. The snapshot text is the same, byte for byte.
// Taken again when the snapshot is another object, or was replaced or emptied since.
class SnapshotHandles {
public:
    void assign(const zel_Data_t& record, Json::Value& snapshot);

private:
    bool holds(const Json::Value& snapshot) const;

    const Json::Value* owner_ = nullptr;
    std::vector<Json::Value*> members_;
    std::vector<Json::Value> spareTexts_;  // the update time's strings of other lengths
};

// True when the snapshot member of this name holds text (a state, an alarm, a flag, an
// enumeration, the update time) or the "AlertArray" object: nothing that a check of numbers
// can read. False for the numbers and for names that are no member of the snapshot.
bool holds_text(std::string_view name);

}  // namespace signals
