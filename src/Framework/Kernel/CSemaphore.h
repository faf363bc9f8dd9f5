#ifndef FRAMEWORK_KERNEL_CSEMAPHORE_H
#define FRAMEWORK_KERNEL_CSEMAPHORE_H

// Counting semaphore with an optional cap and optional timed waits.
//
// A semaphore that allows timed waits, or whose maximum is 1, counts under its own mutex and
// condition: a signal on a full semaphore is lost. Any other semaphore is a plain host
// semaphore that counts without a cap. Timed waits run on the framework clock
// (base/clock): monotonic, or the test clock when a test installed one.

#include <pthread.h>
#include <stdint.h>

#include "base/semaphore/PlatformSemaphore.h"

namespace platform
{
struct SClockReading;
}

class CSemaphore
{
public:
    // Waits of this length wait without limit.
    static constexpr uint64_t uINFINITE_WAIT_MS = UINT64_MAX;

    CSemaphore(unsigned uInitialCount, unsigned uMaximumCount, bool bAllowTimedWait);
    virtual ~CSemaphore();

    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Adds a unit (lost when the capped count is full); bYield then gives up the processor.
    void Signal(bool bYield = false) const;
    // Blocks until a unit is taken; false only when the host refuses the wait.
    bool Wait() const;
    // 0 tries once; uINFINITE_WAIT_MS is Wait(); any other length needs timed waits allowed.
    // True when a unit was taken. pstFrom: the timeout counts from that clock reading.
    bool Wait(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom = nullptr) const;

private:
    bool WaitCounted(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom) const;
    static void WakeWaiters(void* pOpaque);

    mutable unsigned m_uCount;
    unsigned m_uMaximum;
    mutable pthread_mutex_t m_mutex;
    mutable pthread_cond_t m_cond;
    mutable platform::CPlatformSemaphore m_hostSemaphore;
    bool m_bAllowTimedWait;
    bool m_bCountedMode;
};

#endif
