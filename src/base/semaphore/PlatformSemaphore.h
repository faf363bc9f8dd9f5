#ifndef PLATFORM_SEMAPHORE_PLATFORMSEMAPHORE_H
#define PLATFORM_SEMAPHORE_PLATFORMSEMAPHORE_H

// Counting semaphore of the host: created with an initial count, signalled, waited for
// without limit, or tried once without waiting. It counts by itself with no maximum.
// Stands for the kernel semaphore that the framework's plain counting mode uses.

#include <semaphore.h>

namespace platform
{

class CPlatformSemaphore
{
public:
    CPlatformSemaphore() = default;
    ~CPlatformSemaphore() { Destroy(); }

    CPlatformSemaphore(const CPlatformSemaphore&) = delete;
    CPlatformSemaphore& operator=(const CPlatformSemaphore&) = delete;

    bool Create(unsigned uInitialCount);
    void Destroy();
    bool IsCreated() const { return m_bCreated; }

    // False when the count cannot rise any more (the unit is lost) or no semaphore exists.
    bool Signal();
    // Blocks until a unit is taken; false only when no semaphore exists.
    bool Wait();
    // Takes a unit when one is available, without waiting.
    bool TryWait();

private:
    sem_t m_sem{};
    bool m_bCreated = false;
};

}  // namespace platform

#endif
