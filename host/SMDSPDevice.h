#pragma once
#include "host/EnumParity.h"
#include "host/HostApi.h"
#include "host/SMDVDevice.h"

// A device on a serial line. The host owns the port; the device hands its frames over
// with SendData and gets the received bytes through process().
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

    // Baud rate of the device's line.
    int baudRate_ = 9600;
};
