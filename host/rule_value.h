#pragma once
#include <string>

// One rule record of the host's batch: filled by the host's check operations during a
// round, evaluated by DoBatchCheckThreshold at its end.
struct rule_value {
    std::string id;
    std::string name;
    float value = 0.0f;
    int level = 0;
    bool state = false;
};
