#pragma once
// Every operator new and delete of a benchmark program that links alloc_hook.cpp is
// counted here (its own translation unit, so that no caller inlines the replacements).

namespace bench {

unsigned long allocation_count();  // operator new calls so far
long live_blocks();                // blocks allocated and not yet freed

}  // namespace bench
