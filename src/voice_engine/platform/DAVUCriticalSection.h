// The engine's lock: recursive, so the owning thread may enter it again; each Enter needs a
// matching Leave. Obtained only from CreateCriticalSection and deleted through the interface.
#pragma once

#include "voice_engine/platform/DAVUTypes.h"

class DAVUCriticalSection
{
public:
    // Never null: a process that cannot make a mutex cannot run the engine.
    static DAVUCriticalSection* CreateCriticalSection();

    virtual ~DAVUCriticalSection() {}

    // The level and format are accepted for the callers' sake and ignored.
    virtual void Enter(DAVU::TraceLevel level = DAVU::kTraceNone, const char* szFormat = nullptr, ...) = 0;
    virtual void Leave(DAVU::TraceLevel level = DAVU::kTraceNone, const char* szFormat = nullptr, ...) = 0;

protected:
    DAVUCriticalSection() {}
};

// Holds a critical section for one scope.
class DAVUCriticalSectionScoped
{
public:
    explicit DAVUCriticalSectionScoped(DAVUCriticalSection& rCritSect) : m_rCritSect(rCritSect) { m_rCritSect.Enter(); }
    ~DAVUCriticalSectionScoped() { m_rCritSect.Leave(); }

    DAVUCriticalSectionScoped(const DAVUCriticalSectionScoped&) = delete;
    DAVUCriticalSectionScoped& operator=(const DAVUCriticalSectionScoped&) = delete;

private:
    DAVUCriticalSection& m_rCritSect;
};

// Holds a critical section for one scope or until Leave, so that a path which must let go before
// a callback still leaves it exactly once.
class DAVUCriticalSectionHeld
{
public:
    explicit DAVUCriticalSectionHeld(DAVUCriticalSection& rCritSect) : m_rCritSect(rCritSect), m_bHeld(true)
    {
        m_rCritSect.Enter();
    }
    ~DAVUCriticalSectionHeld() { Leave(); }

    void Leave()
    {
        if (m_bHeld)
        {
            m_bHeld = false;
            m_rCritSect.Leave();
        }
    }
    bool Held() const { return m_bHeld; }

    DAVUCriticalSectionHeld(const DAVUCriticalSectionHeld&) = delete;
    DAVUCriticalSectionHeld& operator=(const DAVUCriticalSectionHeld&) = delete;

private:
    DAVUCriticalSection& m_rCritSect;
    bool m_bHeld;
};
