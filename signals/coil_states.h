#pragma once
#include "signals/source.h"

namespace signals {

// A switch or relay coil published as one of two texts.
struct CoilState {
    const char* name;
    Source source;
    const char* text0;
    const char* text1;
};

inline constexpr const char* kRelayOff = "关闭";
inline constexpr const char* kRelayOn = "开启";

// The poll reads all 31 coils in one request; 00004..00016, 00020, 00021 and
// 00025..00028 come along with it but carry nothing the snapshot shows.
inline constexpr CoilState kCoilStates[] = {
    {"开关机", coil(1), "关机", "开机"},
    {"模块X-手自动使能", coil(2), "手动", "自动"},  // automatic mode locks the relays
    {"报警复位", coil(3), "未复位", "清除报警"},
    {"模块X-风机继电器", coil(17), kRelayOff, kRelayOn},
    {"模块X-压机1继电器", coil(18), kRelayOff, kRelayOn},
    {"模块X-压机2继电器", coil(19), kRelayOff, kRelayOn},
    {"模块X-夜路电磁阀继电器", coil(22), kRelayOff, kRelayOn},  // "夜路" is the unit's own spelling
    {"氟泵1继电器", coil(23), kRelayOff, kRelayOn},
    {"氟泵2继电器", coil(24), kRelayOff, kRelayOn},
    {"喷淋电磁阀继电器", coil(29), kRelayOff, kRelayOn},
    {"模块X-板换电磁阀继电器", coil(30), kRelayOff, kRelayOn},
    {"模块X-自然冷源电磁阀继电器", coil(31), kRelayOff, kRelayOn},
};

}  // namespace signals
