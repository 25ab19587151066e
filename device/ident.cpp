// The build's identity inside zel.so: version, commit and the digest of the host interface
// headers it was compiled against. One string in a section of its own, so that strings(1)
// shows it and zel-host reads it from the file without loading the library. Not exported:
// get_providers stays the only symbol that leaves zel.so. It starts with a NUL byte: the
// linker puts the section right after others, and strings(1) would join the last printable
// bytes of those to the ident. Retained, so that the link's garbage collection of
// unreferenced sections keeps it.
#include "zel_version.h"

[[gnu::used, gnu::retain, gnu::section(".zel_ident")]] static const char kIdent[] =
    "\0zel.so " ZEL_VERSION " commit " ZEL_COMMIT " host-api " ZEL_HOST_API;
