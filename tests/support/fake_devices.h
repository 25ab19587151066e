#pragma once
// A fake sysfs tree and by-id folder of a test's own, for the rule that a port's name must
// stand for the device it stood for at first.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include "standin/PortIdentity.h"

namespace test {

// sysfs as the kernel lays out a USB serial adapter: /sys/dev/char/MAJ:MIN links to the
// tty's folder, below the interface, below the USB device with its attributes.
struct FakeDevices {
    FakeDevices() {
        char pattern[] = "/tmp/zel-identity-XXXXXX";
        root = ::mkdtemp(pattern);
        roots.sysfs = root + "/sys";
        roots.byId = root + "/by-id";
        std::filesystem::create_directories(roots.sysfs + "/dev/char");
        std::filesystem::create_directories(roots.byId);
    }
    ~FakeDevices() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // The adapter at `usbPort` (its folder's name, "1-1.2") behind the node at `node`;
    // serial "" leaves the attribute out, as adapters without a serial number have it.
    void adapter(const std::string& node, const std::string& usbPort, const std::string& serial) {
        adapter(number_of(node), usbPort, serial);
    }
    // The same by the device number, also while no node has it.
    void adapter(dev_t number, const std::string& usbPort, const std::string& serial) {
        const std::string usb = roots.sysfs + "/devices/pci0000:00/usb1/" + usbPort;
        const std::string tty = usb + "/" + usbPort + ":1.0/ttyUSB0/tty/ttyUSB0";
        std::filesystem::create_directories(tty);
        put(usb + "/idVendor", "0403");
        put(usb + "/idProduct", "6001");
        put(usb + "/product", "FT232R USB UART");
        if (!serial.empty()) put(usb + "/serial", serial);
        else std::filesystem::remove(usb + "/serial");
        const std::string link =
            roots.sysfs + "/dev/char/" + std::to_string(major(number)) + ":" + std::to_string(minor(number));
        std::filesystem::remove(link);
        std::filesystem::create_symlink(std::filesystem::relative(tty, roots.sysfs + "/dev/char"), link);
    }
    static void put(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }
    static dev_t number_of(const std::string& node) {
        struct stat st {};
        if (::stat(node.c_str(), &st) != 0) throw std::runtime_error("no device node " + node);
        return st.st_rdev;
    }

    std::string root;
    standin::DeviceRoots roots;
};

}  // namespace test
