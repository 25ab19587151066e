// Loads zel.so the way the host does, runs one poll cycle against an in-memory unit and
// prints the host calls the plug-in made and the record it handed over.
#include <dlfcn.h>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>
#include <json/writer.h>
#include "tests/support/memory_link.h"
#include "host/Provider.h"
#include "host/SPModbus.h"
#include "host/standin/DeviceState.h"

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "./zel.so";
    // RTLD_NOW resolves the plug-in's undefined functions during the load, so one that this
    // program fails to supply is reported here through dlerror() and not in the middle of the poll
    // cycle.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "zel-demo: %s\n", dlerror());
        return 1;
    }
    // The lookup is by exact symbol name, so the plug-in must export it unmangled. The cast checks
    // nothing: a change of signature there has to be matched in GetProviders by hand.
    auto getProviders = reinterpret_cast<GetProviders>(dlsym(library, "get_providers"));
    if (getProviders == nullptr) {
        std::fprintf(stderr, "zel-demo: no get_providers in %s\n", path);
        return 1;
    }
    {
        // The providers and the device live in this inner block so that they are destroyed before
        // dlclose; their destructors and vtables may lie in the library, which must still be
        // mapped then.
        auto providers = getProviders();
        auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers.at(0).get());
        std::unique_ptr<SMDSPDevice> device(provider->create());
        auto* master = dynamic_cast<SPModbus*>(device.get());
        support::MemoryLink link;
        support::MemoryUnit unit;
        unit.inputRegisters[2] = 253;  // outdoor temperature 25.3
        unit.holding[6] = 120;         // liquid-outlet set-point 12.0
        host::standin::attach(*master, &link);
        Json::Value settings;
        settings["appSetting"]["b_mode"] = 2;
        device->Init({}, 7, settings);
        device->InitSetting(settings);
        device->RefreshStatus();
        const int exchanges = support::pump(*master, link, unit);

        Json::StreamWriterBuilder writer;
        // Without indentation the writer keeps the arguments of each call on one line.
        writer["indentation"] = "";
        std::cout << "exchanges: " << exchanges << "\n";
        for (const auto& call : host::standin::journal(*device).calls)
            std::cout << call.op << " " << Json::writeString(writer, call.args) << "\n";
    }
    dlclose(library);
    return 0;
}
