#pragma once
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <json/value.h>
#include "host/HostApi.h"
#include "host/SMDSPDevice.h"

// The host's Modbus RTU master. One request is outstanding at a time; a response that
// passes every check is unpacked into respBits_ / respRegs_ and handed to
// process_payload. An exchange that gets no answer after its last attempt is reported
// once through on_error(); a frame merely dropped while the answer is awaited is not.
class HOST_API SPModbus : public SMDSPDevice {
public:
    // Which table a response belongs to: the Modbus function code.
    enum tab_type {
        TAB_COILS = 1,
        TAB_DISCRETE_INPUTS = 2,
        TAB_HOLDING_REGISTERS = 3,
        TAB_INPUT_REGISTERS = 4,
        TAB_WRITE_COIL = 5,
        TAB_WRITE_REGISTER = 6,
        TAB_WRITE_REGISTERS = 16,
    };

    static constexpr int kMaxReadBits = 2000;
    static constexpr int kMaxReadRegisters = 125;
    static constexpr int kMaxWriteRegisters = 123;

    SPModbus();
    ~SPModbus() override;

    int process(unsigned char* data, unsigned int length) override;
    virtual int process_payload(tab_type table, unsigned int length) = 0;
    virtual int on_error() {
        std::cout << "SPModbus get error" << std::endl;
        return 0;
    }
    int InitSetting(const Json::Value& settings) override;

    // Requests; zero-based addresses. 0: sent, -1: refused (outside Modbus limits).
    int modbus_read_bits(int address, int count);
    int modbus_read_input_bits(int address, int count);
    int modbus_read_registers(int address, int count);
    int modbus_read_input_registers(int address, int count);
    int modbus_write_bit(int address, int value);
    int modbus_write_register(int address, int value);
    int modbus_write_registers(int address, int count, const unsigned short* values);

    int requestTag_ = 0;
    unsigned char respBits_[kMaxReadBits] = {};
    unsigned short respRegs_[kMaxReadRegisters] = {};
    std::uint8_t slaveAddress_ = 1;
};
