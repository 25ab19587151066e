#pragma once
#include <optional>
#include <string>
#include <string_view>

// The line the plug-in logs on standard output when it refuses a command, after the
// command's own "zel::DeviceIoControl N" line:
//   DeviceIoControl 310 refused: ZEL_AO_40007 SetValue 35 out of range 2..30
// The reason is plain text on one line, for a person reading the host's log. A runner
// that made the call reads the reason back from the same line, so both sides use these
// two functions.
namespace texts {

inline std::string refusal_line(int command, std::string_view reason) {
    std::string line = "DeviceIoControl " + std::to_string(command) + " refused: ";
    line.append(reason.data(), reason.size());
    return line;
}

// The reason of `command`'s refusal line (without its line end); nothing for any other line.
inline std::optional<std::string> refusal_reason(std::string_view line, int command) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const std::string head = refusal_line(command, "");
    if (line.substr(0, head.size()) != head) return std::nullopt;
    return std::string(line.substr(head.size()));
}

}  // namespace texts
