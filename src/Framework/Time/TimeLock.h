// Holds a semaphore of count 1 for the life of a scope (the time module's guards). A null
// semaphore holds nothing: the module's shared guard exists only while the module is up, and
// outside that time there is no other thread to guard against.
#pragma once

#include "Framework/Kernel/CSemaphore.h"

class CTimeLock
{
public:
    explicit CTimeLock(const CSemaphore* pSemaphore) : m_pSemaphore(pSemaphore)
    {
        if (m_pSemaphore != nullptr)
        {
            m_pSemaphore->Wait();
        }
    }
    ~CTimeLock()
    {
        if (m_pSemaphore != nullptr)
        {
            m_pSemaphore->Signal();
        }
    }

    CTimeLock(const CTimeLock&) = delete;
    CTimeLock& operator=(const CTimeLock&) = delete;

private:
    const CSemaphore* m_pSemaphore;
};
