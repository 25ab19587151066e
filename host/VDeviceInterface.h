#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include "host/HostApi.h"

// The host's view of a device. The order of the virtual operations is the host's ABI:
// plug-ins are called through these slots.
class HOST_API VDeviceInterface {
public:
    virtual float Get_Value(unsigned int index, const std::string& name) const {
        (void)index;
        (void)name;
        throw std::out_of_range("数据未就绪");
    }
    virtual int LoadFromCache(const std::string& text) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()));
    }
    virtual int LoadFromCache(const unsigned char* data, int length) = 0;
    virtual unsigned int DataId() const { return dataId_; }
    virtual const std::string& DeviceType() const { return deviceType_; }
    virtual int DeviceIoControl(int command, const void* in, int inLength, void* out,
                                int outLength, int& outActual) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() { return useControllerDb_; }
    virtual ~VDeviceInterface();

    std::uint32_t dataId_ = 0;
    std::string deviceType_;
    bool useControllerDb_ = false;
};
