#pragma once
// A minimal device for line tests: a round reads `blocks` holding-register blocks of two
// registers each (addresses 0, 2, 4, ...) and hands the values over with SendSP.
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>
#include "host/SPModbus.h"
#include "standin/DeviceState.h"

namespace test {

class ProbeDevice : public SPModbus {
public:
    explicit ProbeDevice(std::uint8_t slave, int blocks = 1) : blocks_(blocks) {
        slaveAddress_ = slave;
        standin::journal(*this).keep = false;
    }

    int RefreshStatus() override {
        SMDSPDevice::RefreshStatus();
        values.clear();
        requestTag_ = 0;
        return modbus_read_registers(0, 2);
    }
    int process_payload(tab_type, unsigned int length) override {
        thread = std::this_thread::get_id();
        if (raiseOnce) {
            raiseOnce = false;
            throw std::runtime_error("conversion failed");
        }
        for (unsigned int i = 0; i < length; ++i) values.push_back(respRegs_[i]);
        if (++requestTag_ < blocks_) {
            modbus_read_registers(2 * requestTag_, 2);
            return 1;
        }
        SendSP(1, nullptr, 0, false);
        return 0;
    }
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    int DeviceIoControl(int, const void*, int, void*, int, int&) override { return 0; }
    void RoundDone() override {}

    std::vector<std::uint16_t> values;
    std::thread::id thread;
    bool raiseOnce = false;  // the next response makes the device throw, as a plug-in may

private:
    int blocks_;
};

}  // namespace test
