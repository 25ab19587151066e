#pragma once
#include <string>
#include "host/HostApi.h"

namespace standin {

// Where the system says which device a name is: sysfs (the device behind a device number)
// and udev's /dev/serial/by-id/ links. Tests point both at trees of their own.
struct DeviceRoots {
    std::string sysfs = "/sys";
    std::string byId = "/dev/serial/by-id";

    // For tests that stand a fake sysfs tree and by-id folder in: these environment
    // variables, where set and not empty, replace the two roots on every line the process
    // makes.
    static constexpr const char* kSysfsVariable = "ZEL_TEST_SYSFS_ROOT";
    static constexpr const char* kByIdVariable = "ZEL_TEST_BY_ID_DIR";
    static DeviceRoots from_environment();
};

// Which device a port's name stands for, as far as the system says: a USB adapter by its
// vendor, product and serial number (or the USB port it is plugged into, where it has no
// serial number); a pseudo-terminal by its number and the moment it was made (a name that
// comes back is always another program's terminal); any other device (a built-in UART)
// by its device number. Two identities with equal keys are the same device.
struct PortIdentity {
    enum class Kind {
        Unchecked,  // a link (a /dev/serial/by-id/ name, a udev rule's, socat's: it names
                    // its device itself), a TCP address, or a name that is not there
        Adapter,
        Terminal,
        Device,
    };
    Kind kind = Kind::Unchecked;
    std::string key;
    // For a person: "0403:6001 (FTDI FT232R USB UART), serial A10K3ZQ3".
    std::string text;
    // The /dev/serial/by-id/ link that pointed to the device, where one did.
    std::string byId;

    bool checked() const { return kind != Kind::Unchecked; }
};

// The identity of what `path` names now. Never throws: what cannot be read leaves the
// name unchecked (opening it says what is wrong).
HOST_API PortIdentity identify_port(const std::string& path, const DeviceRoots& roots);

// Whether `now` is a device other than `was` (the one the line first opened): false while
// either is unchecked.
HOST_API bool another_device(const PortIdentity& was, const PortIdentity& now);

// What the line says, once, of a port whose name now stands for another device:
// "port /dev/ttyUSB0 is now another adapter: 10c4:ea60 (CP2102), serial 0001, not 0403:6001
// (FT232R USB UART), serial A10K3ZQ3; use /dev/serial/by-id/usb-FTDI_...-if00-port0".
HOST_API std::string another_device_notice(const std::string& path, const PortIdentity& was,
                                           const PortIdentity& now);

}  // namespace standin
