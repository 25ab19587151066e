#include "device/zel.h"

void zel::RunCheckThreshold() {}
