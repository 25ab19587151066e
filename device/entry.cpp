/*
 * Lets the host create zel devices through a provider.
 */
#include "device/zel.h"
#include "device/zelProvider.h"

zelProvider::~zelProvider() = default;

// Ownership passes to the caller.
SMDSPDevice* zelProvider::create() const { return new zel(); }

std::vector<std::shared_ptr<Provider>> get_providers() {
    return {std::make_shared<zelProvider>()};
}
