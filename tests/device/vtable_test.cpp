// The host calls the plug-in through virtual-table slots: their order is the ABI.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <type_traits>
#if defined(__GNUC__) && !defined(__clang__)
#include <tr2/type_traits>
#endif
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

// The class whose body a slot uses: &zel::f names the member of the class that declares
// the f that zel has, so its type says whose f it is.
template <class Owner, class R, class... A>
std::type_index body_of(R (Owner::*)(A...)) {
    return typeid(Owner);
}
template <class Owner, class R, class... A>
std::type_index body_of(R (Owner::*)(A...) const) {
    return typeid(Owner);
}
// One of an overloaded operation, picked by its parameters: a cast to a zel member type
// would hide whose it is.
template <class... A>
struct Overload {
    template <class Owner, class R>
    static std::type_index body_of(R (Owner::*)(A...)) {
        return typeid(Owner);
    }
    template <class Owner, class R>
    static std::type_index body_of(R (Owner::*)(A...) const) {
        return typeid(Owner);
    }
};

using Uni = UniDataDevice<zel_Data_t, SPModbus, kZelDataId>;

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

// Which class's body each slot uses: zel's own operations, the generic round logic of
// UniDataDevice, and the host's bodies for everything else. zel's error call-back marks a
// write that the unit refused as failed before it does what the master's does.
TEST(VirtualTable, EachSlotUsesTheBodyOfItsClass) {
    struct Row {
        const char* name;
        std::type_index body;
        std::type_index expected;
    };
    const std::type_index z = typeid(zel), uni = typeid(Uni), master = typeid(SPModbus),
                          serial = typeid(SMDSPDevice), vdevice = typeid(SMDVDevice),
                          iface = typeid(VDeviceInterface);
    const Row rows[] = {
        {"Get_Value", Overload<unsigned int, const std::string&>::body_of(&zel::Get_Value), z},
        {"LoadFromCache(text)", Overload<const std::string&>::body_of(&zel::LoadFromCache), iface},
        {"LoadFromCache(data)", Overload<const unsigned char*, int>::body_of(&zel::LoadFromCache), uni},
        {"DataId", body_of(&zel::DataId), iface},
        {"DeviceType", body_of(&zel::DeviceType), iface},
        {"DeviceIoControl", body_of(&zel::DeviceIoControl), z},
        {"RoundDone", body_of(&zel::RoundDone), uni},
        {"UseControllerDb", body_of(&zel::UseControllerDb), iface},
        {"Reset", body_of(&zel::Reset), serial},
        {"InitV", body_of(&zel::InitV), vdevice},
        {"Init", body_of(&zel::Init), serial},
        {"InitSetting", body_of(&zel::InitSetting), z},
        {"IsSupportDevice", body_of(&zel::IsSupportDevice), vdevice},
        {"GetChildVDevice", body_of(&zel::GetChildVDevice), vdevice},
        {"GetAllChildVDevices", body_of(&zel::GetAllChildVDevices), vdevice},
        {"SendSP", body_of(&zel::SendSP), vdevice},
        {"SendDelayData", body_of(&zel::SendDelayData), vdevice},
        {"SendDoData", body_of(&zel::SendDoData), vdevice},
        {"ReadDi", body_of(&zel::ReadDi), vdevice},
        {"ReadAi", body_of(&zel::ReadAi), vdevice},
        {"Get_SP_Value", body_of(&zel::Get_SP_Value), vdevice},
        {"RefreshStatus", body_of(&zel::RefreshStatus), z},
        {"process", body_of(&zel::process), master},
        {"IsProcessing", body_of(&zel::IsProcessing), serial},
        {"IsStalled", body_of(&zel::IsStalled), serial},
        {"SendData", body_of(&zel::SendData), serial},
        {"SendParityData", body_of(&zel::SendParityData), serial},
        {"OpenPort", body_of(&zel::OpenPort), serial},
        {"ClosePort", body_of(&zel::ClosePort), serial},
        {"process_payload", body_of(&zel::process_payload), z},
        {"on_error", body_of(&zel::on_error), z},
        {"RunCheckThreshold", body_of(&zel::RunCheckThreshold), z},
        {"GenJsonData", body_of(&zel::GenJsonData), z},
    };
    for (const Row& row : rows) EXPECT_TRUE(row.body == row.expected) << row.name << ": " << row.body.name();
}

#if defined(__GNUC__) && !defined(__clang__)
// The number of direct bases of a class (GCC's __direct_bases, through std::tr2).
template <class... Bases>
constexpr std::size_t base_count(std::tr2::__reflection_typelist<Bases...>) {
    return sizeof...(Bases);
}
template <class T>
constexpr std::size_t direct_bases_of() {
    return base_count(typename std::tr2::direct_bases<T>::type{});
}
#endif

// The host casts between the device and its bases without adjusting the pointer and calls
// through one virtual table: every class from zel down to VDeviceInterface has one direct
// base (the next), and VDeviceInterface none. A second base anywhere (an interface of
// our own) would add a second table.
TEST(VirtualTable, ZelHasOneChainOfBases) {
#if defined(__GNUC__) && !defined(__clang__)
    EXPECT_EQ(direct_bases_of<zel>(), 1u);
    EXPECT_EQ(direct_bases_of<Uni>(), 1u);
    EXPECT_EQ(direct_bases_of<SPModbus>(), 1u);
    EXPECT_EQ(direct_bases_of<SMDSPDevice>(), 1u);
    EXPECT_EQ(direct_bases_of<SMDVDevice>(), 1u);
    EXPECT_EQ(direct_bases_of<VDeviceInterface>(), 0u);
    EXPECT_TRUE((std::is_base_of_v<Uni, zel> && std::is_base_of_v<SPModbus, Uni> &&
                 std::is_base_of_v<SMDSPDevice, SPModbus> && std::is_base_of_v<SMDVDevice, SMDSPDevice> &&
                 std::is_base_of_v<VDeviceInterface, SMDVDevice>));
#else
    GTEST_SKIP() << "needs GCC's __direct_bases";
#endif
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
