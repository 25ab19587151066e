#pragma once
#include <string>
#include "control/write_exchange.h"
#include "device/UniDataDevice.h"
#include "record/zel_Data_t.h"
#include "host/SPModbus.h"
#include "signals/snapshot.h"

constexpr unsigned int kZelDataId = 5156;

// The cooling unit's device object. Each operation the host calls is a short adapter:
// the poll cycle follows the poll table, and the snapshot (signals/), the alarm checks
// (alarms/), the settings (config/) and the commands (control/) are functions over the
// record, the tables and the maps. Its bases are the host's one chain, with one virtual
// table: the control write reaches the master through a member, not through a base.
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

    control::WriteExchange write_;  // the last control write
    signals::SnapshotHandles snapshotHandles_;  // where jsonData_'s members live; under jsonMutex_

private:
    // The device's master as the control write's port.
    class MasterPort final : public control::WritePort {
    public:
        explicit MasterPort(zel& device) : device_(device) {}
        void tag_request(int tag) override;
        void open_port() override;
        void end_exchange() override;
        void request_write_bit(int address, int value) override;
        void request_write_register(int address, int value) override;
        void request_write_registers(int address, int count, const unsigned short* values) override;

    private:
        zel& device_;
    };
    MasterPort writePort_{*this};
};
