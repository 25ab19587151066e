#pragma once
#include <cstdint>

// The numbers the host's contract gives a meaning to, as the device returns and passes
// them: the host reads them, so they stay what the host expects.
namespace device {

// process_payload's answer to the master: a request is out and the exchange goes on, or it
// has ended.
constexpr int kExchangeGoesOn = 1;
constexpr int kExchangeEnded = 0;
// RefreshStatus's status: the cycle's first request is out.
constexpr int kCycleStarted = 1;
// LoadFromCache's answer: the record was taken, or refused.
constexpr int kCacheTaken = 1;
constexpr int kCacheRefused = 0;
// CheckThreshold's kind: the analog value of a signal that the map file lists.
constexpr int kAnalogThresholdCheck = 1;
// alarmSeq_ as a round's reports begin: the number of its first report.
constexpr std::uint16_t kFirstReportSequence = 1;
// The bit of roundCheckFlag_ that the host's batch check of the round sets.
constexpr std::uint8_t kBatchCheckRaised = 1;

}  // namespace device
