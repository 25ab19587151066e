#pragma once
#include "host/HostApi.h"

class SMDSPDevice;

class HOST_API Provider {
public:
    virtual ~Provider();
};

// Creates serial-line devices; the caller owns each device and deletes it through its
// virtual destructor.
class HOST_API SMDSPDeviceProvider : public Provider {
public:
    ~SMDSPDeviceProvider() override;
    virtual SMDSPDevice* create() const = 0;
};
