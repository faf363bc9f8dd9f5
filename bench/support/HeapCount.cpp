#include "support/HeapCount.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace
{
#ifdef KV_HEAP_COUNT_PER_THREAD
// Per thread, so that counting adds no shared write to threaded runs and only a thread's own
// blocks count.
thread_local
#endif
    unsigned long long g_uBlocks = 0;

std::atomic<bool (*)()> g_pfnAudioThread{nullptr};
std::atomic<unsigned long long> g_uAudioThreadBlocks{0};

void Count()
{
    ++g_uBlocks;
    bool (*pfnAudioThread)() = g_pfnAudioThread.load(std::memory_order_relaxed);
    if (pfnAudioThread != nullptr && pfnAudioThread())
    {
        g_uAudioThreadBlocks.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

void bench_heap::SetAudioThreadProbe(bool (*pfnInside)())
{
    g_pfnAudioThread.store(pfnInside, std::memory_order_relaxed);
}

unsigned long long bench_heap::AudioThreadBlocks()
{
    return g_uAudioThreadBlocks.load(std::memory_order_relaxed);
}

unsigned long long bench_heap::Blocks()
{
    return g_uBlocks;
}

// The linker sends the C allocator calls of the binary and its static libraries here (--wrap).
extern "C"
{
    void* __real_malloc(size_t uSize);
    void* __real_calloc(size_t uCount, size_t uSize);
    void* __real_realloc(void* p, size_t uSize);
    void __real_free(void* p);

    void* __wrap_malloc(size_t uSize)
    {
        Count();
        return __real_malloc(uSize);
    }
    void* __wrap_calloc(size_t uCount, size_t uSize)
    {
        Count();
        return __real_calloc(uCount, uSize);
    }
    void* __wrap_realloc(void* p, size_t uSize)
    {
        Count();
        return __real_realloc(p, uSize);
    }
    void __wrap_free(void* p)
    {
        __real_free(p);
    }
}

#ifdef KV_HEAP_COUNT_OPERATOR_NEW
// Replaced here, since the shared C++ library's own calls to malloc pass by the wrappers.
void* operator new(size_t uSize)
{
    Count();
    void* p = __real_malloc(uSize != 0 ? uSize : 1);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](size_t uSize)
{
    return operator new(uSize);
}
void* operator new(size_t uSize, const std::nothrow_t&) noexcept
{
    Count();
    return __real_malloc(uSize != 0 ? uSize : 1);
}
void* operator new[](size_t uSize, const std::nothrow_t&) noexcept
{
    return operator new(uSize, std::nothrow);
}
void operator delete(void* p) noexcept
{
    __real_free(p);
}
void operator delete[](void* p) noexcept
{
    __real_free(p);
}
void operator delete(void* p, size_t) noexcept
{
    __real_free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    __real_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    __real_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    __real_free(p);
}
#endif
