#pragma once
// What the stand-in keeps of each device beside what the plug-in sees, behind the one
// pointer each host device carries; tests and the runner reach it through these accessors.
#include <cstddef>
#include <functional>
#include "host/EnumParity.h"
#include "host/SMDSPDevice.h"
#include "host/SMDVDevice.h"
#include "host/SPModbus.h"
#include "standin/Journal.h"
#include "standin/ModbusCounters.h"
#include "standin/ModbusMaster.h"
#include "standin/SerialSettings.h"
#include "standin/Transport.h"

namespace standin {

// A record as the device handed it over with SendSP.
using RecordHook = std::function<void(int dataId, const unsigned char* record, unsigned int length, bool flag)>;

struct DeviceState {
    // Generic device: what the host did, and what its operations answer.
    Journal journal;
    RecordHook onSendSP;             // called at each SendSP, journal or not
    bool batchCheckResult = false;   // DoBatchCheckThreshold's answer
    int ioControlResult = 0;         // the base DeviceIoControl's answer
    unsigned int sendSpCount = 0;
    unsigned int historyCount = 0;
    std::size_t lastBatchSize = 0;   // rules in the last batch DoBatchCheckThreshold evaluated

    // Serial device: where its frames go, and the line's settings beside its baud rate.
    Transport* transport = nullptr;
    bool processing = false;  // an exchange is running (cleared by Reset)
    unsigned int resetCount = 0;
    EnumParity parity = PARITY_NONE;
    int dataBits = 8;
    int stopBits = 1;

    // Modbus master.
    Master master;
};

struct Access {
    static DeviceState& state(const SMDVDevice& device) { return *device.standin_; }
};

inline DeviceState& state(const SMDVDevice& device) { return Access::state(device); }
inline Journal& journal(const SMDVDevice& device) { return state(device).journal; }
inline Master& master(const SPModbus& device) { return state(device).master; }
inline ModbusCounters& counters(const SPModbus& device) { return state(device).master.counters; }
// A request of the device is outstanding: its response has neither come nor been given up.
// The real host's master has no such call; tests and the stand-in ask here.
inline bool awaiting_response(const SPModbus& device) { return master(device).awaiting_response(); }
// Where the device's frames go (nullptr: nowhere, SendData fails).
inline void attach(SMDSPDevice& device, Transport* transport) { state(device).transport = transport; }
// The device's line as its settings give it.
SerialSettings line_settings(const SMDSPDevice& device);

}  // namespace standin
