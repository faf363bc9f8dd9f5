// Holds a semaphore of count 1 for the life of a scope (the time module's guards).
#pragma once

#include "Framework/Kernel/CSemaphore.h"

class CTimeLock
{
public:
    explicit CTimeLock(const CSemaphore& rSemaphore) : m_rSemaphore(rSemaphore) { m_rSemaphore.Wait(); }
    ~CTimeLock() { m_rSemaphore.Signal(); }

    CTimeLock(const CTimeLock&) = delete;
    CTimeLock& operator=(const CTimeLock&) = delete;

private:
    const CSemaphore& m_rSemaphore;
};
