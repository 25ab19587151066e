// Life of providers and devices, directly and through zel.so loaded like the host does.
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include "device/zel.h"
#include "device/zelProvider.h"
#include "standin/DeviceState.h"
#include "tests/support/memory_link.h"
#include "tools/plugin/plugin.h"
#include <json/writer.h>

namespace {

TEST(Lifecycle, EachCallGivesANewOneProviderList) {
    auto first = get_providers();
    auto second = get_providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_NE(dynamic_cast<zelProvider*>(first[0].get()), nullptr);
}

TEST(Lifecycle, ANewDeviceHasItsDefaults) {
    auto providers = get_providers();
    auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers[0].get());
    std::unique_ptr<SMDSPDevice> created(provider->create());
    auto* device = dynamic_cast<zel*>(created.get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceType(), "zel");
    EXPECT_EQ(device->b_mode_, 1);
    EXPECT_EQ(device->baudRate_, 9600);
    EXPECT_EQ(device->slaveAddress_, 1);
    EXPECT_EQ(device->write_.outcome, -1);
    EXPECT_EQ(device->write_.expected, -1);
    EXPECT_FALSE(device->dataReady_);
    EXPECT_TRUE(device->jsonData_.isNull());
    EXPECT_TRUE(device->snapshotTime_.is_not_a_date_time());
    const auto* bytes = record::bytes(device->record_);
    EXPECT_TRUE(std::all_of(bytes, bytes + 411, [](std::uint8_t b) { return b == 0; }));
}

// Loaded like the host loads it: the plug-in takes the host's symbols from this program,
// runs a cycle through the host's interfaces and is destroyed through them.
TEST(Lifecycle, PluginLoadsRunsAndUnloads) {
    tools::Plugin plugin(ZEL_PLUGIN_PATH);  // throws when it does not load
    {
        auto providers = plugin.providers();
        ASSERT_EQ(providers.size(), 1u);
        auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers[0].get());
        ASSERT_NE(provider, nullptr);

        // Never initialised, never polled: destruction alone releases everything.
        delete provider->create();

        std::unique_ptr<SMDSPDevice> device(provider->create());
        EXPECT_EQ(device->DeviceType(), "zel");
        auto* master = dynamic_cast<SPModbus*>(device.get());
        ASSERT_NE(master, nullptr);
        support::MemoryLink link;
        support::MemoryUnit unit;
        standin::attach(*master, &link);
        Json::Value settings;
        settings["appSetting"]["b_mode"] = 2;
        device->Init({}, 42, settings);
        device->InitSetting(settings);
        device->RefreshStatus();
        EXPECT_EQ(support::pump(*master, link, unit), 12);
        EXPECT_EQ(standin::state(*device).sendSpCount, 1u);
        EXPECT_EQ(device->DataId(), 42u);
    }
    EXPECT_EQ(plugin.unload(), 0);
}

// A copy of the snapshot that the host keeps outlives the plug-in's code and data.
TEST(Lifecycle, SnapshotCopyOutlivesThePlugin) {
    tools::Plugin plugin(ZEL_PLUGIN_PATH);
    Json::Value kept;
    std::string text;
    {
        auto providers = plugin.providers();
        std::unique_ptr<SMDSPDevice> device(
            dynamic_cast<SMDSPDeviceProvider*>(providers[0].get())->create());
        Json::Value* snapshot = nullptr;
        int actual = 0;
        ASSERT_EQ(device->DeviceIoControl(803, nullptr, 0, &snapshot, sizeof(snapshot), actual), 0);
        ASSERT_NE(snapshot, nullptr);
        kept = *snapshot;
        text = Json::FastWriter().write(kept);
    }
    ASSERT_EQ(plugin.unload(), 0);
    EXPECT_EQ(kept.size(), 157u);
    EXPECT_EQ(Json::FastWriter().write(kept), text);
}

}  // namespace
