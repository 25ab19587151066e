#include <mutex>
#include "device/zel.h"
#include "signals/snapshot.h"

// Once per round: a request in the round that built the snapshot gets it unchanged, even
// though the next poll cycle is already overwriting the record.
void zel::GenJsonData() {
    std::lock_guard<std::mutex> lock(jsonMutex_);
    if (snapshotTime_ == lastUpdate_) return;
    snapshotTime_ = lastUpdate_;
    signals::assign_snapshot(record_, jsonData_);
}
