#pragma once
#include <string>
#include <boost/lexical_cast.hpp>

namespace alarms {

// A value as threshold reports show it: nine significant digits of the float
// ("23.4500008" for 23.45f), "nan"/"inf" with a minus sign when negative.
inline std::string float_text(float value) { return boost::lexical_cast<std::string>(value); }

}  // namespace alarms
