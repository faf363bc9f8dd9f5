// The release of an ECom object that is also event-driven on the core thread: its last reference
// does not delete it at once but sends it through the thread, so that the work already queued
// for it runs first; the event-driven release's last step then drops the final reference, and
// that second pass through the count deletes. Remembers that the release has started.
#pragma once

#include "Framework/Basic/QvAssert.h"
#include "Framework/ServicingThread/CEventDriven.h"

class CCoreThreadRelease
{
public:
    // For an object that holds a reference to itself from construction, with the count left after
    // a release: at 1 (only its own), the first time, runs fnBefore, starts the release and gives 0.
    template <class TFn>
    unsigned OnReleaseIfRef(unsigned uCount, CEventDriven& rObject, TFn&& fnBefore)
    {
        if (uCount != 1 || m_bStarted)
        {
            return uCount;
        }
        m_bStarted = true;
        fnBefore();
        rObject.Release();
        return 0;
    }
    unsigned OnReleaseIfRef(unsigned uCount, CEventDriven& rObject)
    {
        return OnReleaseIfRef(uCount, rObject, [] {});
    }

    // For an object released from UninitializeInstance: the first time, runs fnBefore, keeps the
    // object and starts the release; the second time lets the delete happen.
    template <class TFn>
    void OnUninitialize(bool* pbDeleteThis, CEventDriven& rObject, TFn&& fnBefore)
    {
        if (m_bStarted)
        {
            return;
        }
        fnBefore();
        m_bStarted = true;
        *pbDeleteThis = false;
        rObject.Release();
    }
    void OnUninitialize(bool* pbDeleteThis, CEventDriven& rObject)
    {
        OnUninitialize(pbDeleteThis, rObject, [] {});
    }

    // The event-driven release's last step: fnDrop drops the final reference (and gives the count
    // left, 0). While bAwaiting (an answer is still to come to the object) it waits instead, until
    // TakeWaitingFinalStep when the answer is in.
    template <class TFn>
    void OnFinalStep(bool bAwaiting, TFn&& fnDrop)
    {
        if (bAwaiting)
        {
            QvAssert(!m_bFinalStepWaiting);
            m_bFinalStepWaiting = true;
            return;
        }
        const unsigned uCount = fnDrop();
        QvAssert(uCount == 0);
        (void)uCount;
    }
    bool IsFinalStepWaiting() const { return m_bFinalStepWaiting; }
    // True, once, when the final step waited: the caller runs it again.
    bool TakeWaitingFinalStep()
    {
        const bool bWaiting = m_bFinalStepWaiting;
        m_bFinalStepWaiting = false;
        return bWaiting;
    }

private:
    bool m_bStarted = false;
    bool m_bFinalStepWaiting = false;
};
