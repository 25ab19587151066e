#pragma once
// Where zel-host finds zel.so and unit-sim when it is not told: relative to the folder of
// its own program file, as installed or as built.
#include <string>

namespace zelhost {

std::string default_plugin();
std::string default_simulator();
// The page's module (--http), beside zel.so as installed.
std::string default_page_module();
// The history's module (--history), beside zel.so as installed.
std::string default_history_module();

}  // namespace zelhost
