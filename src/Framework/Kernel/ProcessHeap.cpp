#include "Framework/Kernel/ProcessHeap.h"

#include <malloc.h>

namespace
{
constexpr int nMMAP_THRESHOLD = 1 << 20;
constexpr int nTRIM_THRESHOLD = 4 << 20;
}  // namespace

void ConfigureProcessHeap()
{
    // Setting either one fixes both: glibc's own threshold would otherwise move with each block.
    mallopt(M_MMAP_THRESHOLD, nMMAP_THRESHOLD);
    mallopt(M_TRIM_THRESHOLD, nTRIM_THRESHOLD);
}

void ReturnFreedMemory()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator keeps the heap itself; the C library's trim is for its own.
    malloc_trim(0);
#endif
}
