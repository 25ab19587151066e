#pragma once
#include <string>
#include "device/UniDataDevice.h"
#include "device/zel_Data_t.h"
#include "host/SPModbus.h"

constexpr unsigned int kZelDataId = 5156;

// The cooling unit's device object: poll sequence, snapshot, alarm table and commands.
class zel : public UniDataDevice<zel_Data_t, SPModbus, kZelDataId> {
public:
    zel();
    ~zel() override;

    float Get_Value(unsigned int index, const std::string& name) const override;
    int DeviceIoControl(int command, const void* in, int inLength, void* out, int outLength,
                        int& outActual) override;
    int InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process_payload(SPModbus::tab_type table, unsigned int length) override;
    int on_error() override;
    void RunCheckThreshold() override;
    void GenJsonData() override;

    int writeResult_ = -1;    // last control write: -1 pending, 1 confirmed, 3 failed
    int writeExpected_ = -1;  // echo value that confirms it
};
