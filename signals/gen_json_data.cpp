#include <mutex>
#include "device/zel.h"
#include "signals/snapshot.h"

// Once per round: a request in the round that built the snapshot gets it unchanged, even
// though the next poll cycle is already overwriting the record. The round counts as built
// only once every member is assigned: a build that throws part-way is tried again by the
// next request instead of leaving a mixed snapshot passed off as the round's.
void zel::GenJsonData() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    if (snapshotTime_ == lastUpdate_) return;
    signals::assign_snapshot(record_, jsonData_);
    snapshotTime_ = lastUpdate_;
}
