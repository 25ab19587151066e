#pragma once
#include <string>
#include <string_view>
#include <json/value.h>

// How a refusal's reason shows what the request gave: one line for a person, with the
// numbers and the bytes as they came.
namespace control {

// A byte string quoted: printable bytes as they are, quotes, backslashes and control bytes
// escaped, so that the reason stays one line; a long one cut short, with its length.
std::string quoted(std::string_view bytes);
// A number as a person writes it: 35, 25.55, 0.1.
std::string number_text(double value);
// A JSON value on one line, as the request gave it: a string quoted as above, anything
// else as compact JSON.
std::string request_value_text(const Json::Value& value);

}  // namespace control
