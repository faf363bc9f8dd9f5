#ifndef FRAMEWORK_KERNEL_CMUTEX_H
#define FRAMEWORK_KERNEL_CMUTEX_H

// Recursive mutex of the framework: the thread that holds it may lock it again, and
// every Lock needs its Unlock. Header-only so that the lowest packages can lock
// without linking the thread module.

#include <pthread.h>
#include <string.h>

class CMutex
{
public:
    // Set up by the static initializer: objects that hold a mutex are made per message, and the
    // attribute calls cost more than the rest of such an object's construction.
    CMutex() : m_mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}

    virtual ~CMutex()
    {
        pthread_mutex_destroy(&m_mutex);
        // A use after destruction then fails visibly instead of locking stale state.
        memset(&m_mutex, 0, sizeof(m_mutex));
    }

    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() { pthread_mutex_lock(&m_mutex); }
    // Takes the mutex when no other thread holds it; false at once otherwise.
    bool TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void Unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

// Holds a lock for the life of a scope: a CMutex, or any lock with Lock() and Unlock() (the
// crypto module's). A null pointer holds nothing: a module's shared lock exists only while the
// module is up, and outside that time there is no other thread to guard against.
template <typename L>
class CScopedLock
{
public:
    explicit CScopedLock(L& rLock) : m_pLock(&rLock) { m_pLock->Lock(); }
    explicit CScopedLock(L* pLock) : m_pLock(pLock)
    {
        if (m_pLock != nullptr)
        {
            m_pLock->Lock();
        }
    }
    ~CScopedLock()
    {
        if (m_pLock != nullptr)
        {
            m_pLock->Unlock();
        }
    }

    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    L* m_pLock;
};

#endif
