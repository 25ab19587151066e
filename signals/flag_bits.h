#pragma once
#include <cstdint>
#include "signals/source.h"

namespace signals {

// One bit of the words in which a compressor says why it holds its speed down (status)
// and what made it (reason), shown as a text. The unit raises nothing for them, so
// unlike alarm points they get no boolean in "AlertArray".
struct FlagBit {
    const char* name;
    Source source;
    std::uint8_t bit;
};

// Status words use bits 0..5, reason words bits 0..7; the bits above are not published.
inline constexpr FlagBit kFlagBits[] = {
    {"模块X-压机1限频状态-限频停机", input(30157), 0},
    {"模块X-压机1限频状态-强制降频每秒2hz", input(30157), 1},
    {"模块X-压机1限频状态-强制降频每秒1hz", input(30157), 2},
    {"模块X-压机1限频状态-强制降频10秒1hz", input(30157), 3},
    {"模块X-压机1限频状态-禁止升频", input(30157), 4},
    {"模块X-压机1限频状态-慢速升频", input(30157), 5},
    {"模块X-压机2限频状态-限频停机", input(30158), 0},
    {"模块X-压机2限频状态-强制降频每秒2hz", input(30158), 1},
    {"模块X-压机2限频状态-强制降频每秒1hz", input(30158), 2},
    {"模块X-压机2限频状态-强制降频10秒1hz", input(30158), 3},
    {"模块X-压机2限频状态-禁止升频", input(30158), 4},
    {"模块X-压机2限频状态-慢速升频", input(30158), 5},
    {"模块X-压机1限制原因-电流限频", input(30206), 0},
    {"模块X-压机1限制原因-排气温度限频", input(30206), 1},
    {"模块X-压机1限制原因-盘管温度限频", input(30206), 2},
    {"模块X-压机1限制原因-吸气温度限频", input(30206), 3},
    {"模块X-压机1限制原因-板换出口温度限频", input(30206), 4},
    {"模块X-压机1限制原因-低压限频", input(30206), 5},
    {"模块X-压机1限制原因-辅助调节限频", input(30206), 6},
    {"模块X-压机1限制原因-高压限频", input(30206), 7},
    {"模块X-压机2限制原因-电流限频", input(30207), 0},
    {"模块X-压机2限制原因-排气温度限频", input(30207), 1},
    {"模块X-压机2限制原因-盘管温度限频", input(30207), 2},
    {"模块X-压机2限制原因-吸气温度限频", input(30207), 3},
    {"模块X-压机2限制原因-板换出口温度限频", input(30207), 4},
    {"模块X-压机2限制原因-低压限频", input(30207), 5},
    {"模块X-压机2限制原因-辅助调节限频", input(30207), 6},
    {"模块X-压机2限制原因-高压限频", input(30207), 7},
};

}  // namespace signals
