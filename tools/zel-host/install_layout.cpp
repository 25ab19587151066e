// zel-host and its neighbours move together: an installed tree (bin/zel-host,
// lib/<multiarch>/zel/zel.so, bin/unit-sim) under any prefix, or the build tree. The paths
// are relative to the folder of /proc/self/exe, never the build machine's absolute ones.
#include "install_layout.h"
#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// ZEL_INSTALLED_PLUGIN, ZEL_BUILT_PLUGIN, ZEL_BUILT_SIMULATOR, ZEL_INSTALLED_PAGE_MODULE, ZEL_BUILT_PAGE_MODULE,
// ZEL_INSTALLED_HISTORY_MODULE, ZEL_BUILT_HISTORY_MODULE: relative paths from the
// build (tools/zel-host/CMakeLists.txt), from the install folders and the build layout.

namespace zelhost {

namespace {

std::string own_folder() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    const std::string path(self, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// CMake leaves a CMakeFiles folder beside every program it builds, and none is installed.
bool in_build_tree(const std::string& folder) { return exists(folder + "/CMakeFiles"); }

std::string beside_self(const char* installed, const char* built) {
    const std::string folder = own_folder();
    const std::filesystem::path path = std::filesystem::path(folder) / (in_build_tree(folder) ? built : installed);
    return path.lexically_normal().string();
}

}  // namespace

// The program file does not move while it runs: found once.
std::string default_plugin() {
    static const std::string path = beside_self(ZEL_INSTALLED_PLUGIN, ZEL_BUILT_PLUGIN);
    return path;
}

std::string default_page_module() {
    static const std::string path = beside_self(ZEL_INSTALLED_PAGE_MODULE, ZEL_BUILT_PAGE_MODULE);
    return path;
}

std::string default_history_module() {
    static const std::string path = beside_self(ZEL_INSTALLED_HISTORY_MODULE, ZEL_BUILT_HISTORY_MODULE);
    return path;
}

std::string default_simulator() {
    static const std::string path = beside_self("unit-sim", ZEL_BUILT_SIMULATOR);
    return path;
}

}  // namespace zelhost
