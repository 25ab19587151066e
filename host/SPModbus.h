#pragma once
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <json/value.h>
#include "host/HostApi.h"
#include "host/ModbusCounters.h"
#include "host/SMDSPDevice.h"

// The host's Modbus RTU master. One request is outstanding at a time; a response that
// passes every check is unpacked into respBits_ / respRegs_ and handed to
// process_payload, anything else is counted and reported through on_error().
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
    static constexpr std::size_t kMaxFrame = 256;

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

    // For the line: the response timeout of the outstanding request ran out. Whatever
    // arrived is classified (timeout, truncated, CRC, garbage) and the exchange ends.
    void response_timeout();
    // For the line: send the last request again (a retry). -1 when there is none.
    int resend_request();
    bool awaiting_response() const { return pending_.active; }
    // Expected length of the response to the outstanding request (0 when none).
    std::size_t expected_response_length() const { return pending_.active ? pending_.responseLength : 0; }
    host::ModbusError last_error() const { return lastError_; }
    // Result of the last process_payload call (1: the exchange goes on, 0: it ended).
    int last_payload_result() const { return lastPayloadResult_; }

    int requestTag_ = 0;
    unsigned char respBits_[kMaxReadBits] = {};
    unsigned short respRegs_[kMaxReadRegisters] = {};
    std::uint8_t slaveAddress_ = 1;
    int responseTimeoutMs_ = 500;
    int retries_ = 1;
    host::ModbusCounters counters_;

private:
    struct Pending {
        bool active = false;
        std::uint8_t function = 0;
        std::uint16_t address = 0;
        std::uint16_t count = 0;
        std::size_t responseLength = 0;
    };

    int begin_request(std::uint8_t function, int address, int count, std::size_t frameLength,
                      std::size_t responseLength);
    int send_frame();
    int read_request(std::uint8_t function, int address, int count);
    void scan();
    void note_later_start();
    void frame_complete(std::size_t start, std::size_t length);
    void fail(host::ModbusError error, std::uint8_t exceptionCode = 0);
    void deliver(const std::uint8_t* frame);

    Pending pending_;
    std::uint8_t txFrame_[kMaxFrame] = {};
    std::size_t txLength_ = 0;
    std::uint8_t rx_[kMaxFrame] = {};
    std::size_t rxLength_ = 0;
    bool suspect_ = false;         // the frame at rx_[0] failed its CRC at its own length
    std::uint16_t prefixCrc_ = 0;  // running CRC of rx_[0 .. prefixLength_)
    std::size_t prefixLength_ = 0;
    // Starts of frames of our slave behind rx_[0], by the length at which each would be
    // complete: lists in ascending order through dueNext_; 0 ends a list (a later start
    // is never 0).
    std::uint8_t dueFirst_[kMaxFrame + 1] = {};
    std::uint8_t dueLast_[kMaxFrame + 1] = {};
    std::uint8_t dueNext_[kMaxFrame] = {};
    bool delivered_ = false;       // a response was delivered during this process() call
    host::ModbusError lastError_ = host::ModbusError::None;
    int lastPayloadResult_ = 0;
};
