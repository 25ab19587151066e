// Host classes keep default visibility: the plug-in is built with hidden visibility and
// resolves these symbols from the process that loads it.
#pragma once
#define HOST_API __attribute__((visibility("default")))
