/*
 * Wraps an unnamed POSIX semaphore used within one process. Create and Destroy keep m_bCreated in
 * step with m_sem, and the other calls leave m_sem alone while that flag is false.
 */
#include "base/semaphore/PlatformSemaphore.h"

#include <errno.h>
#include <limits.h>

namespace platform
{

bool CPlatformSemaphore::Create(unsigned uInitialCount)
{
    Destroy();
    // Larger counts are cut to the host's limit, because sem_init would refuse them with EINVAL.
    if (uInitialCount > static_cast<unsigned>(SEM_VALUE_MAX))
    {
        uInitialCount = static_cast<unsigned>(SEM_VALUE_MAX);
    }
    m_bCreated = sem_init(&m_sem, 0, uInitialCount) == 0;
    return m_bCreated;
}

void CPlatformSemaphore::Destroy()
{
    if (m_bCreated)
    {
        sem_destroy(&m_sem);
        m_bCreated = false;
    }
}

bool CPlatformSemaphore::Signal()
{
    return m_bCreated && sem_post(&m_sem) == 0;
}

bool CPlatformSemaphore::Wait()
{
    if (!m_bCreated)
    {
        return false;
    }
    // A signal handler interrupting the wait is not a failure of the wait.
    int nRes;
    while ((nRes = sem_wait(&m_sem)) != 0 && errno == EINTR)
    {
    }
    return nRes == 0;
}

bool CPlatformSemaphore::TryWait()
{
    if (!m_bCreated)
    {
        return false;
    }
    int nRes;
    // A count of zero gives EAGAIN, which ends the loop and returns false.
    while ((nRes = sem_trywait(&m_sem)) != 0 && errno == EINTR)
    {
    }
    return nRes == 0;
}

}  // namespace platform
