#pragma once
#include "host/HostApi.h"

// The host's controller object; devices only keep a weak reference to it.
class HOST_API SMDController {
public:
    virtual ~SMDController();
};
