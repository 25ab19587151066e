/*
 * Declares the layer between the host's device interface and the serial devices: overridable steps
 * for set-up and signal access, plus the state that threshold and report checks work with. A
 * concrete device overrides the virtual operations and uses the public members directly, while the
 * host keeps its own per-device state behind an opaque pointer. Plug-ins compile against this
 * class, so the order of its virtual functions and the layout of its fields must be the same on
 * both sides.
 */
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>
#include "host/HostApi.h"
#include "host/SMDController.h"
#include "host/VDeviceInterface.h"
#include "host/rule_value.h"

namespace standin {
struct DeviceState;
struct Access;
}  // namespace standin

// The host's generic device: hand-over of records, history, threshold machinery.
class HOST_API SMDVDevice : public VDeviceInterface {
public:
    // Report-on-change settings of one analog signal.
    struct BAOSetting {
        // Each of the three criteria has its own switch, off by default, so an entry that
        // operator[] creates in aoReportSettings_ has no criterion enabled.
        bool absEnable = false;
        float absDelta = 0.0f;
        bool pctEnable = false;
        float pctDelta = 0.0f;
        bool periodEnable = false;
        float periodMinutes = 0.0f;
        std::uint32_t lastReportTime = 0;
        float lastReportValue = 0.0f;
    };

    SMDVDevice();
    ~SMDVDevice() override;
    // A copy would hold the same standin_ pointer, leaving two devices with one state.
    SMDVDevice(const SMDVDevice&) = delete;
    SMDVDevice& operator=(const SMDVDevice&) = delete;

    int DeviceIoControl(int command, const void* in, int inLength, void* out, int outLength,
                        int& outActual) override;

    virtual void Reset();
    virtual int InitV(SMDVDevice* parent, unsigned int dataId, const Json::Value& settings);
    virtual int Init(std::weak_ptr<SMDController> controller, unsigned int dataId,
                     const Json::Value& settings);
    virtual int InitSetting(const Json::Value& settings);
    virtual bool IsSupportDevice(const std::string& type) const;
    // This default gives an empty pointer for every index, so test the result before using it.
    virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int index) {
        (void)index;
        return {};
    }
    virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() { return {}; }
    virtual int SendSP(int dataId, const unsigned char* data, unsigned int length, bool flag);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int index, char value);
    virtual int ReadDi(int index);
    virtual float ReadAi(int index);
    virtual float Get_SP_Value(unsigned int index, const std::string& name);

    bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);
    void SaveDeviceHistory(const unsigned char* data, unsigned int length);
    void CheckThreshold(const std::string& id, const std::string& name, const float& value,
                        int kind);
    void CheckThresholdBool(int level, const std::string& id, const std::string& alarmId,
                            const std::string& valueText, const std::string& message, bool state,
                            unsigned short sequence);
    void CheckAOReport(const std::string& id, float value);

    // Host-base members the plug-in works with.
    bool dataReady_ = false;
    // A default ptime is not_a_date_time, so test for that before doing arithmetic with it.
    boost::posix_time::ptime lastUpdate_;
    std::vector<rule_value> ruleValues_;
    std::uint8_t roundCheckFlag_ = 0;
    // Unsigned 16 bits: counting past 65535 wraps to 0.
    std::uint16_t alarmSeq_ = 0;
    std::map<std::string, BAOSetting> aoReportSettings_;
    std::map<std::string, int> signalLevelMap_;
    std::map<std::string, float> signalValueMap_;

private:
    friend struct standin::Access;
    // The host's own state of this device, of every class down to the Modbus master.
    standin::DeviceState* const standin_;
};
