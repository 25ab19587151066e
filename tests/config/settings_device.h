#pragma once
#include <sstream>
#include <string>
#include <json/reader.h>
#include <json/value.h>
#include "cout_lines.h"
#include "work_dir.h"
#include "device/zel.h"

// A real device with data id 17 in a fresh working directory, its output captured.
class SettingsDevice : public InWorkDir {
protected:
    static constexpr unsigned int kDataId = 17;
    // The Modbus slave the settings ask for: the master took the settings when it is set.
    static constexpr int kSlave = 9;

    void SetUp() override {
        InWorkDir::SetUp();
        device.dataId_ = kDataId;
    }

    static Json::Value parse(const std::string& text) {
        Json::Value value;
        std::istringstream in(text);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << text << errors;
        return value;
    }

    // Settings text with the master's "modbus" object added.
    static Json::Value with_master(const std::string& text) {
        Json::Value settings = parse(text);
        settings["modbus"]["slave"] = kSlave;
        return settings;
    }

    bool master_took_settings() const { return device.slaveAddress_ == kSlave; }

    zel device;
    CoutLines out;
};
