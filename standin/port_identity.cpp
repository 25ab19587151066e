// Which device a port's name stands for: read from sysfs and the node itself, without
// opening it (opening another program's terminal would already disturb it).
// A 32-bit build on a 64-bit kernel (armhf userland on arm64) gets EOVERFLOW from stat and
// readdir for inode numbers above 32 bits unless they are the 64-bit calls; nothing of
// this file's interface carries their types.
#define _FILE_OFFSET_BITS 64
#include "standin/PortIdentity.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace standin {

namespace {

// The kernel's majors of pseudo-terminal slaves (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kPtyMajors = 8;

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The first line of a sysfs attribute, without its newline; empty when there is none.
std::string attribute(const std::string& dir, const char* name) {
    std::ifstream file(dir + "/" + name);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::string parent_of(const std::string& dir) {
    const std::size_t slash = dir.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The USB device a tty device hangs off: the nearest folder above it with idVendor and
// idProduct (the interface and the tty folders below it have none). Empty: no USB device.
std::string usb_device_of(const std::string& device, const std::string& sysfsRoot) {
    const std::string top = canonical(sysfsRoot);
    if (top.empty()) return {};
    for (std::string dir = device; dir.size() > top.size() && dir.compare(0, top.size(), top) == 0;
         dir = parent_of(dir))
        if (!attribute(dir, "idVendor").empty() && !attribute(dir, "idProduct").empty()) return dir;
    return {};
}

// The by-id link that leads to the device `node` is (the same device number).
std::string by_id_link(dev_t node, const std::string& byIdDir) {
    DIR* dir = ::opendir(byIdDir.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string link = byIdDir + "/" + entry->d_name;
        struct stat target {};
        if (entry->d_name[0] != '.' && ::stat(link.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
            target.st_rdev == node) {
            found = link;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string clock_text(const timespec& at) {
    std::tm local{};
    localtime_r(&at.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  at.tv_nsec / 1000000);
    return text;
}

const char* kind_word(PortIdentity::Kind kind) {
    switch (kind) {
        case PortIdentity::Kind::Adapter: return "adapter";
        case PortIdentity::Kind::Terminal: return "terminal";
        case PortIdentity::Kind::Device:
        case PortIdentity::Kind::Unchecked: break;
    }
    return "device";
}

}  // namespace

DeviceRoots DeviceRoots::from_environment() {
    DeviceRoots roots;
    const char* sysfs = std::getenv(kSysfsVariable);
    const char* byId = std::getenv(kByIdVariable);
    if (sysfs != nullptr && *sysfs != '\0') roots.sysfs = sysfs;
    if (byId != nullptr && *byId != '\0') roots.byId = byId;
    return roots;
}

PortIdentity identify_port(const std::string& path, const DeviceRoots& roots) {
    PortIdentity id;
    struct stat link {};
    struct stat node {};
    // A link names its device itself (udev writes the adapter's serial number into a
    // by-id name); what it points to may change, and that is the link's business.
    if (::lstat(path.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) return id;
    if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return id;
    const unsigned major = ::major(node.st_rdev), minor = ::minor(node.st_rdev);
    const std::string number = std::to_string(major) + ":" + std::to_string(minor);
    id.byId = by_id_link(node.st_rdev, roots.byId);

    const std::string usb = usb_device_of(canonical(roots.sysfs + "/dev/char/" + number), roots.sysfs);
    if (!usb.empty()) {
        id.kind = PortIdentity::Kind::Adapter;
        const std::string vendor = attribute(usb, "idVendor"), product = attribute(usb, "idProduct");
        const std::string serial = attribute(usb, "serial");
        const std::string name = attribute(usb, "product");
        id.text = vendor + ":" + product + (name.empty() ? "" : " (" + name + ")");
        // Two adapters of one model without serial numbers differ only by where they are
        // plugged in.
        const std::string where = serial.empty() ? "at USB port " + base_name(usb) : "serial " + serial;
        id.text += ", " + where;
        id.key = "usb " + vendor + ":" + product + " " + where;
        return id;
    }
    if (major >= kFirstPtyMajor && major < kFirstPtyMajor + kPtyMajors) {
        // The node of a pseudo-terminal is made when its pair is opened; a pair opened
        // later under the same number is another program's terminal.
        id.kind = PortIdentity::Kind::Terminal;
        id.key = "pty " + number + " made " + std::to_string(node.st_ctim.tv_sec) + "." +
                 std::to_string(node.st_ctim.tv_nsec);
        id.text = "one made at " + clock_text(node.st_ctim);
        return id;
    }
    id.kind = PortIdentity::Kind::Device;
    id.key = "char " + number;
    id.text = "device number " + number;
    return id;
}

bool another_device(const PortIdentity& was, const PortIdentity& now) {
    return was.checked() && now.checked() && was.key != now.key;
}

std::string another_device_notice(const std::string& path, const PortIdentity& was, const PortIdentity& now) {
    std::string text = "port " + path + " is now another " + kind_word(now.kind) + ": " + now.text + ", not " +
                       was.text + "; ";
    if (!was.byId.empty()) return text + "use " + was.byId;
    if (was.kind == PortIdentity::Kind::Terminal)
        return text + "give the unit's terminal a name of its own (a link, as socat's link= makes) and use that";
    return text + "use the unit's name under /dev/serial/by-id/";
}

}  // namespace standin
