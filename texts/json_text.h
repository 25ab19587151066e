#pragma once
#include <string>
#include <json/value.h>
#include <json/writer.h>

namespace texts {

// A JSON value as compact text on one line: the form of every JSON the plug-in and its
// tools write into a log line, an answer or a reason.
struct JsonTextStyle {
    bool utf8 = false;   // non-ASCII as UTF-8 bytes rather than \u escapes
    int precision = 17;  // significant digits of a number (the JSON library's default)
};

inline std::string json_text(const Json::Value& value, JsonTextStyle style = {}) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    if (style.utf8) builder["emitUTF8"] = true;
    builder["precision"] = style.precision;
    return Json::writeString(builder, value);
}

}  // namespace texts
