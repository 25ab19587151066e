#pragma once
#include "runner_config.h"

namespace zelhost {

// Before anything runs: every file the run would write that is already there must be one of
// ours (standin/OwnFile.h): each unit's cache, the recording, the log, the history's
// database. Throws std::invalid_argument with one line naming the first that is not, and
// what is there ("unit 7: cache /dev/zero refused: a character device, not a cache file;
// it is never written").
void refuse_foreign_files(const RunnerConfig& config);

}  // namespace zelhost
