#pragma once
// Every operator new and delete of a program that links alloc_counter.cpp is counted
// (in a translation unit of its own, so that no caller inlines the replacements).

namespace alloc_counter {

unsigned long allocations();  // operator new calls so far
long live_blocks();           // blocks allocated and not yet freed

// Blocks the C library's allocator handed out so far (malloc, calloc, realloc), by anyone
// in the process: operator new, the JSON library's strings, the C library itself. Counted
// where the program's own malloc stands in front of the C library's; not under a
// sanitizer, which brings an allocator of its own (counts_heap() is false there).
unsigned long heap_allocations();
bool counts_heap();

}  // namespace alloc_counter
