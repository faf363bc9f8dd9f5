/*
 * Runs the registered modules from one thread, each pass of which is a call of Process through
 * Run. A pass asks the modules for the shortest time left, waits on the event for that long, then
 * asks again and processes those that are due. m_pCritSect guards m_pThread and the walks over the
 * modules, and is released during the wait so that other threads can register, deregister or stop.
 * RegisterModule and Stop set the event to cut the wait short, and a cleared m_pThread tells the
 * woken pass to end.
 */
#include "voice_engine/platform/DAVUModuleProcessThread.h"

#include <stdint.h>

#include <memory>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVUList.h"
#include "voice_engine/platform/DAVUModule.h"
#include "voice_engine/platform/DAVUThread.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// A module with a long interval is still asked this often.
constexpr int kMAX_SLEEP_MS = 100;
constexpr unsigned long kNO_LIMIT = 0xFFFFFFFFul;

class DAVUModuleProcessThreadImpl : public DAVUModuleProcessThread
{
public:
    DAVUModuleProcessThreadImpl();
    ~DAVUModuleProcessThreadImpl() override;

    int Start() override;
    int Stop() override;
    int RegisterModule(const DAVUModule* pModule) override;
    int DeRegisterModule(const DAVUModule* pModule) override;

private:
    static bool Run(void* pObj);
    bool Process();
    // Under the lock.
    DAVUListItem* FindModule(const DAVUModule* pModule) const;

    std::unique_ptr<DAVUEvent> m_pTimeEvent;
    std::unique_ptr<DAVUCriticalSection> m_pCritSect;
    DAVUList m_modules;
    DAVUThread* m_pThread = nullptr;
};

DAVUModuleProcessThreadImpl::DAVUModuleProcessThreadImpl()
    : m_pTimeEvent(DAVUEvent::CreateDavuEvent()), m_pCritSect(DAVUCriticalSection::CreateCriticalSection())
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceUtility, -1, "%s created", "DAVUModuleProcessThreadImpl");
}

// The thread must have ended by now, because its passes use the lock and the event released here.
// Modules still registered are not deleted; only their list items go with m_modules.
DAVUModuleProcessThreadImpl::~DAVUModuleProcessThreadImpl()
{
    m_pCritSect.reset();
    m_pTimeEvent.reset();
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceUtility, -1, "%s deleted", "~DAVUModuleProcessThreadImpl");
}

// The lock is held until the thread has been started, so its first pass finds m_pThread set. When
// no thread object is created, m_pThread stays null and a later Start can try again.
int DAVUModuleProcessThreadImpl::Start()
{
    DAVUCriticalSectionScoped lock(*m_pCritSect);
    if (m_pThread != nullptr)
    {
        return -1;
    }
    m_pThread = DAVUThread::CreateThread(&DAVUModuleProcessThreadImpl::Run, this, kNormalPriority,
                                         "DAVUModuleProcessThread", "ve-rtp-process");
    if (m_pThread == nullptr)
    {
        return -1;
    }
    unsigned int uThreadId = 0;
    m_pThread->Start(uThreadId);
    return 0;
}

int DAVUModuleProcessThreadImpl::Stop()
{
    DAVUThread* pThread;
    {
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        if (m_pThread == nullptr)
        {
            return 0;
        }
        m_pThread->SetNotAlive();
        // The woken pass needs the lock before it reads m_pThread, so it sees the pointer only
        // after it is cleared below.
        m_pTimeEvent->Set();
        pThread = m_pThread;
        m_pThread = nullptr;
    }
    // Called without the lock, which the thread may need to finish its pass. After a failed stop
    // the thread object is kept, since the thread may still be using it.
    if (!pThread->Stop())
    {
        return -1;
    }
    delete pThread;
    return 0;
}

DAVUListItem* DAVUModuleProcessThreadImpl::FindModule(const DAVUModule* pModule) const
{
    for (DAVUListItem* pItem = m_modules.First(); pItem != nullptr; pItem = m_modules.Next(pItem))
    {
        if (pItem->GetItem() == pModule)
        {
            return pItem;
        }
    }
    return nullptr;
}

// Refuses duplicates, so a walk asks each module once. The event matters most for the first
// module: an idle thread waits without limit and would not notice it otherwise.
int DAVUModuleProcessThreadImpl::RegisterModule(const DAVUModule* pModule)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceUtility, -1, "RegisterModule(module:0x%lx)",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pModule)));
    {
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        if (FindModule(pModule) != nullptr)
        {
            return -1;
        }
        m_modules.PushFront(pModule);
        DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceUtility, -1,
                       "number of registered modules has increased to %d", m_modules.GetSize());
    }
    // The thread recomputes its sleep with the new module.
    m_pTimeEvent->Set();
    return 0;
}

int DAVUModuleProcessThreadImpl::DeRegisterModule(const DAVUModule* pModule)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceUtility, -1, "DeRegisterModule(module:0x%lx)",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pModule)));
    DAVUCriticalSectionScoped lock(*m_pCritSect);
    DAVUListItem* pItem = FindModule(pModule);
    if (pItem == nullptr)
    {
        return -1;
    }
    // The event is not set: a sleep computed for the removed module merely ends early, and the
    // next walk no longer meets it.
    m_modules.Erase(pItem);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceUtility, -1, "number of registered modules has decreased to %d",
                   m_modules.GetSize());
    return 0;
}

bool DAVUModuleProcessThreadImpl::Run(void* pObj)
{
    return static_cast<DAVUModuleProcessThreadImpl*>(pObj)->Process();
}

bool DAVUModuleProcessThreadImpl::Process()
{
    int nSleepMs = kMAX_SLEEP_MS;
    bool bIdle = false;
    {
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        // With nothing to ask, the thread sleeps until a module is registered or it is stopped:
        // an idle engine wakes nobody.
        bIdle = m_modules.Empty();
        for (DAVUListItem* pItem = m_modules.First(); pItem != nullptr; pItem = m_modules.Next(pItem))
        {
            const int nDue = static_cast<DAVUModule*>(pItem->GetItem())->TimeUntilNextProcess();
            // Modules due in 40 and 250 ms give a sleep of 40, 250 alone leaves it at 100, and -5
            // skips the wait.
            if (nDue < nSleepMs)
            {
                nSleepMs = nDue;
            }
        }
    }
    if (nSleepMs > 0)
    {
        if (m_pTimeEvent->Wait(bIdle ? kNO_LIMIT : static_cast<unsigned long>(nSleepMs)) == kEventError)
        {
            return true;
        }
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        if (m_pThread == nullptr)
        {
            return false;
        }
    }
    DAVUCriticalSectionScoped lock(*m_pCritSect);
    for (DAVUListItem* pItem = m_modules.First(); pItem != nullptr; pItem = m_modules.Next(pItem))
    {
        DAVUModule* pModule = static_cast<DAVUModule*>(pItem->GetItem());
        // Asked again because a registration may have ended the wait early, or more modules may
        // have fallen due. The lock is held during Process, and a module must not deregister
        // itself there: the walk still reads its item afterwards.
        if (pModule->TimeUntilNextProcess() <= 0)
        {
            pModule->Process();
        }
    }
    return true;
}
}  // namespace

DAVUModuleProcessThread* DAVUModuleProcessThread::CreateDAVUModuleProcessThread()
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceUtility, -1, "CreateDAVUModuleProcessThread()");
    return new DAVUModuleProcessThreadImpl();
}

void DAVUModuleProcessThread::DestroyDAVUModuleProcessThread(DAVUModuleProcessThread* pThread)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceUtility, -1, "DestroyDAVUModuleProcessThread()");
    delete pThread;
}
