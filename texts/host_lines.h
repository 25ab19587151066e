#pragma once
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include "texts/refusal.h"

// The plug-in's lines on standard output. The host reads them verbatim, as the real
// plug-ins have always printed them: every text, space and field order here is part of
// its interface, however much like debug leftovers some of them look ("here 1"). Change
// none of them and drop none; a new line goes here too. Each ends with std::endl, so the
// host sees it at once.
namespace texts::host_lines {

// The round, after its checks: how many rule values go to the batch check.
inline void rule_value_count(std::size_t count) { std::cout << "rvSize is " << count << std::endl; }

// Every DeviceIoControl call, first thing.
inline void device_io_control(int command) { std::cout << "zel::DeviceIoControl " << command << std::endl; }

// A command the device refused, after its first line: why, for a person.
inline void control_refused(int command, const std::string& reason) {
    std::cout << texts::refusal_line(command, reason) << std::endl;
}

// Settings intake: the mode read from "appSetting" / "b_mode".
inline void init_setting_mode(std::uint32_t dataId, int mode) {
    std::cout << "InitSetting " << dataId << " b_mode_:" << mode << std::endl;
}

// Mode 1: the alarm-signal map file search and its listing.
inline void map_file_not_found(std::uint32_t dataId, const std::string& deviceType) {
    std::cout << "data_id:" << dataId << " model:" << deviceType << " b ini not found" << std::endl;
}
inline void map_file_name(const std::string& name) { std::cout << "parse ini/yaml filename:" << name << std::endl; }
// A runner that watches the lines reads the name back from the same line (without its end).
inline std::optional<std::string> map_file_name_of(std::string_view line) {
    constexpr std::string_view head = "parse ini/yaml filename:";
    if (line.substr(0, head.size()) != head) return std::nullopt;
    return std::string(line.substr(head.size()));
}
inline void map_file_skipped(const std::string& name) {
    std::cout << "skip ini/yaml filename:" << name << " not a regular file" << std::endl;
}
inline void ai_map_heading(std::uint32_t dataId) { std::cout << "AI " << dataId << std::endl; }
// Whether a line is that heading: the map file was read whole.
inline bool is_ai_map_heading(std::string_view line, std::uint32_t dataId) { return line == "AI " + std::to_string(dataId); }
inline void ai_map_entry(const std::string& key, const std::string& id, const std::string& name) {
    std::cout << "first:" << key << " second:" << id << " name:" << name << std::endl;
}
inline void ai_text_signal(const std::string& key) { std::cout << "AI text signal not checked:" << key << std::endl; }
inline void ini_alarm_entry(const std::string& key, const std::string& id) {
    std::cout << "alarmSignalIdMap_ " << key << " : " << id << std::endl;
}

// Mode 3: the threshold signals of "thresholdSetting".
inline void threshold_signals_start() { std::cout << "here 1" << std::endl; }
inline void threshold_signals_section() { std::cout << "here 2" << std::endl; }
inline void threshold_signal_name(const std::string& name) { std::cout << "here " << name << std::endl; }
inline void threshold_part_missing(std::uint32_t dataId, const char* key) {
    std::cout << dataId << " " << key << " is missing" << std::endl;
}
inline void threshold_signal(const std::string& name, const std::string& composite, int level, double value) {
    std::cout << "ostrel:" << name << ":" << composite << " level:" << level << " value:" << value << std::endl;
}

}  // namespace texts::host_lines
