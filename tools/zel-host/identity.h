#pragma once
// What a build of zel.so and of zel-host says about itself: version, commit and the host
// interface digest, the same three for both.
#include <string>

namespace zelhost {

// zel-host's own identity line: "zel-host 1.0.0 commit <c> host-api <h>".
std::string runner_ident();

// The ident string of a plug-in file (".zel_ident" section, "zel.so <version> commit ...
// host-api ..."), read from the ELF file without loading it: 32 or 64 bits, either byte
// order, so the build machine reads a target's plug-in as well. Throws std::runtime_error
// naming the file and what is wrong with it.
std::string read_plugin_ident(const std::string& path);

// --version: the runner's line, then the plug-in's with its path; a plug-in built against
// other host headers is named as such. Returns false if the plug-in's ident cannot be read.
bool version_text(const std::string& pluginPath, std::string& text);

}  // namespace zelhost
