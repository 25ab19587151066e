// The host calls the plug-in through virtual-table slots: their order is the ABI.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include "device/zel.h"
#include "device/zelProvider.h"

namespace {

// Slot index held by a pointer to a virtual member function. Itanium C++ ABI: the
// pointer field is 1 + the slot's byte offset. ARM C++ ABI: the pointer field is the
// byte offset and the adjustment's low bit marks the function virtual.
template <typename MemberFunction>
long slot_of(MemberFunction function) {
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(function) == sizeof(rep), "two-word member pointers");
    std::memcpy(&rep, &function, sizeof(rep));
#if defined(__arm__) || defined(__aarch64__)
    if ((rep.adj & 1) == 0) return -1;
    return static_cast<long>(rep.ptr / sizeof(void*));
#else
    if ((rep.ptr & 1) == 0) return -1;
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
#endif
}

TEST(VirtualTable, ZelHasTheHostsSlotOrder) {
    struct Row {
        const char* name;
        long slot;
        long expected;
    };
    // The virtual destructor takes slots 8 and 9 (complete and deleting).
    const Row rows[] = {
        {"Get_Value", slot_of(static_cast<float (zel::*)(unsigned int, const std::string&) const>(&zel::Get_Value)), 0},
        {"LoadFromCache(text)", slot_of(static_cast<int (zel::*)(const std::string&)>(&zel::LoadFromCache)), 1},
        {"LoadFromCache(data)", slot_of(static_cast<int (zel::*)(const unsigned char*, int)>(&zel::LoadFromCache)), 2},
        {"DataId", slot_of(&zel::DataId), 3},
        {"DeviceType", slot_of(&zel::DeviceType), 4},
        {"DeviceIoControl", slot_of(&zel::DeviceIoControl), 5},
        {"RoundDone", slot_of(&zel::RoundDone), 6},
        {"UseControllerDb", slot_of(&zel::UseControllerDb), 7},
        {"Reset", slot_of(&zel::Reset), 10},
        {"InitV", slot_of(&zel::InitV), 11},
        {"Init", slot_of(&zel::Init), 12},
        {"InitSetting", slot_of(&zel::InitSetting), 13},
        {"IsSupportDevice", slot_of(&zel::IsSupportDevice), 14},
        {"GetChildVDevice", slot_of(&zel::GetChildVDevice), 15},
        {"GetAllChildVDevices", slot_of(&zel::GetAllChildVDevices), 16},
        {"SendSP", slot_of(&zel::SendSP), 17},
        {"SendDelayData", slot_of(&zel::SendDelayData), 18},
        {"SendDoData", slot_of(&zel::SendDoData), 19},
        {"ReadDi", slot_of(&zel::ReadDi), 20},
        {"ReadAi", slot_of(&zel::ReadAi), 21},
        {"Get_SP_Value", slot_of(&zel::Get_SP_Value), 22},
        {"RefreshStatus", slot_of(&zel::RefreshStatus), 23},
        {"process", slot_of(&zel::process), 24},
        {"IsProcessing", slot_of(&zel::IsProcessing), 25},
        {"IsStalled", slot_of(&zel::IsStalled), 26},
        {"SendData", slot_of(&zel::SendData), 27},
        {"SendParityData", slot_of(&zel::SendParityData), 28},
        {"OpenPort", slot_of(&zel::OpenPort), 29},
        {"ClosePort", slot_of(&zel::ClosePort), 30},
        {"process_payload", slot_of(&zel::process_payload), 31},
        {"on_error", slot_of(&zel::on_error), 32},
        {"RunCheckThreshold", slot_of(&zel::RunCheckThreshold), 33},
        {"GenJsonData", slot_of(&zel::GenJsonData), 34},
    };
    for (const Row& row : rows) EXPECT_EQ(row.slot, row.expected) << row.name;
}

TEST(VirtualTable, ProviderHasDestructorThenCreate) {
    EXPECT_EQ(slot_of(&zelProvider::create), 2);
}

// zel.so exports get_providers and nothing else of its own.
TEST(PluginSymbols, OnlyGetProvidersIsExported) {
    const std::string command = std::string("nm -D --defined-only ") + ZEL_PLUGIN_PATH + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) output += line;
    const int status = pclose(pipe);
    if (status != 0) GTEST_SKIP() << "nm is not available";
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = output.find('\n', at);
        const std::string entry = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        const std::size_t space = entry.rfind(' ');
        if (space != std::string::npos) names.push_back(entry.substr(space + 1));
    }
    EXPECT_EQ(names, std::vector<std::string>{"get_providers"}) << output;
}

}  // namespace
