// Benchmark support: counts the heap blocks a benchmark takes. Linked in with
// kv_bench_count_heap() of HeapCount.cmake, which wraps the C allocator and, where asked, replaces
// operator new.
#pragma once

namespace bench_heap
{
// Heap blocks taken so far: by the calling thread in a binary that counts per thread, else by the
// whole program.
unsigned long long Blocks();
// Also counts, apart, the blocks taken while pfnInside says the calling thread runs an audio
// callback; null stops that count.
void SetAudioThreadProbe(bool (*pfnInside)());
unsigned long long AudioThreadBlocks();
}  // namespace bench_heap
