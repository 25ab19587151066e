#include "device/zel.h"

void zel::GenJsonData() {}
