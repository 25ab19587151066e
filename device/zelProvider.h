#pragma once
#include <memory>
#include <vector>
#include "host/Provider.h"

class zelProvider : public SMDSPDeviceProvider {
public:
    ~zelProvider() override;
    SMDSPDevice* create() const override;
};

// The plug-in's one entry: a new list holding one provider per call.
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers();
