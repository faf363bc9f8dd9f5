// Test support: the bytes the process's heap holds in live allocations.
#pragma once

#include <malloc.h>
#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator keeps the heap: its own count of live bytes.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace test_support
{
inline size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 st = mallinfo2();
    return st.uordblks + st.hblkhd;
#endif
}
}  // namespace test_support
