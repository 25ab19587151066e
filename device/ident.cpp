// The build's identity inside zel.so: version, commit and the digest of the host interface
// headers it was compiled against. One string in a section of its own, so that strings(1)
// shows it and zel-host reads it from the file without loading the library; retained, so
// that the link's garbage collection of unreferenced sections keeps it. It begins with a
// NUL: whatever the link puts before the section (a constant whose last byte is
// printable) never runs into the text for strings(1). Not exported: get_providers stays
// the only symbol that leaves zel.so.
#include "zel_version.h"

[[gnu::used, gnu::retain, gnu::section(".zel_ident")]] static const char kIdent[] =
    "\0zel.so " ZEL_VERSION " commit " ZEL_COMMIT " host-api " ZEL_HOST_API;
