// How this process keeps its heap: the allocator's settings, made once before any thread starts,
// and the memory freed after a burst of work handed back to the system.
#pragma once

// A received message of tens of kilobytes parses into a few hundred kilobytes: such blocks stay
// in the heap for reuse instead of being mapped and unmapped (and faulted in page by page) for
// each message, and up to 4 MB freed at the heap's top stays for the next one.
void ConfigureProcessHeap();

// Gives the free pages of every arena back to the system: for when the stores a burst filled
// have drained.
void ReturnFreedMemory();
