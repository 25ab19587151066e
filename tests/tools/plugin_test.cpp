// The plug-in loader: what it refuses, and that what it loads gives providers and unloads.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include "tools/plugin/plugin.h"

namespace {

TEST(Plugin, RefusesWhatIsNoPlugin) {
    struct Row {
        const char* name;
        const char* path;
        // Only the start is compared, because the text after it comes from the system's loader and
        // may differ between machines.
        std::string message;  // the start of the error
    };
    const Row rows[] = {
        {"no such file", "/nonexistent/zel.so", "cannot load the plug-in: /nonexistent/zel.so: "},
        {"a library without get_providers", "libm.so.6", "libm.so.6 has no get_providers"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            tools::Plugin plugin(row.path);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, row.message.size()), row.message) << e.what();
        }
    }
}

TEST(Plugin, EachCallGivesNewProvidersUntilUnloaded) {
    tools::Plugin plugin(ZEL_PLUGIN_PATH);
    {
        // Both lists live in this inner block so that the providers are destroyed before unload(),
        // while the library holding their code is still loaded.
        const auto first = plugin.providers();
        const auto second = plugin.providers();
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        // Both objects exist at this moment, so different addresses mean different providers and
        // not a reused one.
        EXPECT_NE(first[0].get(), second[0].get());
    }
    EXPECT_EQ(plugin.unload(), 0);
    EXPECT_EQ(plugin.unload(), 0) << "a second unload is none";
    // After unloading, a call must end in an exception and not jump into a library that is gone.
    EXPECT_THROW(plugin.providers(), std::logic_error);
}

}  // namespace
