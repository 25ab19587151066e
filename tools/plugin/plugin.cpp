/*
 * Loads a shared library and calls its factory function; library_ and getProviders_ are cleared
 * together, so a null pointer marks the unloaded state, which providers() refuses and unload()
 * passes over.
 */
#include "plugin.h"
#include <dlfcn.h>
#include <stdexcept>

namespace tools {

Plugin::Plugin(const std::string& path) {
    library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) throw std::runtime_error(std::string("cannot load the plug-in: ") + ::dlerror());
    getProviders_ = reinterpret_cast<GetProviders>(::dlsym(library_, "get_providers"));
    if (getProviders_ == nullptr) {
        // The destructor does not run when the constructor throws, so the library is closed here.
        unload();
        throw std::runtime_error(path + " has no get_providers");
    }
}

Plugin::~Plugin() { unload(); }

std::vector<std::shared_ptr<Provider>> Plugin::providers() const {
    if (getProviders_ == nullptr) throw std::logic_error("the plug-in is unloaded");
    return getProviders_();
}

int Plugin::unload() {
    if (library_ == nullptr) return 0;
    const int result = ::dlclose(library_);
    library_ = nullptr;
    getProviders_ = nullptr;
    return result;
}

}  // namespace tools
