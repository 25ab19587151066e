#include <mutex>
#include "device/zel.h"
#include "signals/snapshot.h"

// Once per round: a request in the round that built the snapshot gets it unchanged, even
// though the next poll cycle is already overwriting the record. A round is told by its
// time stamp and by its count: a second round (or a cache restore) within the same second
// is a new record all the same, and its check pass and commands must see its values. The
// round counts as built only once every member is assigned: a build that throws part-way
// is tried again by the next request instead of leaving a mixed snapshot passed off as the
// round's.
void zel::GenJsonData() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    if (snapshotTime_ == lastUpdate_ && snapshotRound_ == recordRound_) return;
    signals::assign_snapshot(record_, jsonData_);
    snapshotTime_ = lastUpdate_;
    snapshotRound_ = recordRound_;
}
