#pragma once
// zel.so loaded as the host loads a plug-in: dlopen with every symbol bound at once and
// kept to itself, then its one exported function, get_providers.
#include <memory>
#include <string>
#include <vector>
#include "host/Provider.h"

namespace tools {

class Plugin {
public:
    // Throws std::runtime_error "cannot load the plug-in: <dlerror>" or
    // "<path> has no get_providers".
    explicit Plugin(const std::string& path);
    ~Plugin();  // unload()
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // What get_providers gives: a new list at every call.
    std::vector<std::shared_ptr<Provider>> providers() const;
    // Unloads the library: dlclose's result (0 when done). Its providers and devices must be
    // gone by then, their code goes with it.
    int unload();

private:
    using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

    void* library_ = nullptr;
    GetProviders getProviders_ = nullptr;
};

}  // namespace tools
