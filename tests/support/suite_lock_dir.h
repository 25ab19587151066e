#pragma once
// The line settings the suite opens ports with: its own folder of lock files, never the
// machine's (see tests/CMakeLists.txt).
#include "standin/SerialSettings.h"

namespace support {

inline standin::SerialSettings suite_serial_settings() {
    standin::SerialSettings settings;
    settings.lockDir = ZEL_TEST_LOCK_DIR;
    return settings;
}

}  // namespace support
