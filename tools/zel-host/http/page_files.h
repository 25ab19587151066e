#pragma once
#include <cstddef>

namespace zelhost::http {

// A file of the page, built into the program (the build turns tools/zel-host/http/page/
// into a C++ source): nothing is read or fetched at run time.
struct PageFile {
    const char* path;         // as requested, e.g. "/app.js"
    const char* contentType;
    const unsigned char* bytes;
    std::size_t size;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

}  // namespace zelhost::http
