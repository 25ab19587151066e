#pragma once
#include <string>
#include <json/value.h>

namespace config {

// A settings member counts only when it exists and is not null (a missing member reads
// as null).
inline bool present(const Json::Value& member) { return !member.isNull(); }

// The text of a settings value as the JSON library gives it: a string unchanged, a number
// in the library's decimal form, a boolean as "true"/"false". Arrays and objects raise
// Json::LogicError, which the host receives.
inline std::string text_of(const Json::Value& value) { return value.asString(); }

// strtol in base 10 over the text, held to int: leading blanks and a sign taken, parsing
// stops at the first non-digit, no digits give 0. Out-of-range texts stop at the int
// limits, as they do on the 32-bit unit.
int leading_int(const std::string& text);

// strtod over the text, narrowed to float: no number gives 0.
float leading_float(const std::string& text);

}  // namespace config
