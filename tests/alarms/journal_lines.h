#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <json/json.h>
#include "standin/Journal.h"

// Host calls as one line of text each ("CheckAOReport [\"ID\",25.5]"), so that expected
// and recorded calls compare and print readably; numbers compare by their JSON text.
namespace journal_lines {

inline std::string text(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

template <typename... Args>
std::string call(const std::string& op, Args&&... args) {
    Json::Value list(Json::arrayValue);
    (list.append(Json::Value(std::forward<Args>(args))), ...);
    return op + " " + text(list);
}

inline std::vector<std::string> lines(const standin::Journal& journal) {
    std::vector<std::string> out;
    for (const standin::HostCall& c : journal.calls) out.push_back(c.op + " " + text(c.args));
    return out;
}

}  // namespace journal_lines
