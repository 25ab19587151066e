#include "device/zel.h"

float zel::Get_Value(unsigned int index, const std::string& name) const {
    return UniDataDevice::Get_Value(index, name);
}
