#pragma once
#include "host/EnumParity.h"
#include "host/HostApi.h"
#include "host/SMDVDevice.h"
#include "host/Transport.h"

// A device on a serial line. The line owns the port; the device hands its frames to the
// attached transport and gets the received bytes through process().
class HOST_API SMDSPDevice : public SMDVDevice {
public:
    SMDSPDevice();
    ~SMDSPDevice() override;

    void Reset() override;
    int Init(std::weak_ptr<SMDController> controller, unsigned int dataId,
             const Json::Value& settings) override;

    virtual int RefreshStatus();
    virtual int process(unsigned char* data, unsigned int length);
    virtual bool IsProcessing();
    virtual bool IsStalled();
    virtual int SendData(const unsigned char* data, unsigned int length);
    virtual int SendParityData(const unsigned char* data, unsigned int length, EnumParity parity);
    virtual int OpenPort();
    virtual int ClosePort();

    // Serial settings of the device's line.
    int baudRate_ = 9600;
    EnumParity parity_ = PARITY_NONE;
    int dataBits_ = 8;
    int stopBits_ = 1;

    host::Transport* transport_ = nullptr;
    bool processing_ = false;   // an exchange is running (cleared by Reset)
    unsigned int resetCount_ = 0;
};
