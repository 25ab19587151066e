#pragma once
// Every operator new and delete of a program that links alloc_counter.cpp is counted
// (in a translation unit of its own, so that no caller inlines the replacements).

namespace alloc_counter {

unsigned long allocations();  // operator new calls so far
long live_blocks();           // blocks allocated and not yet freed

}  // namespace alloc_counter
