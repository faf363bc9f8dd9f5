// The release of an ECom object that is also event-driven on the core thread: its last reference
// does not delete it at once but sends it through the thread, so that the work already queued
// for it runs first; the event-driven release's last step then drops the final reference, and
// that second pass through the count deletes. Remembers that the release has started.
#pragma once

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

private:
    bool m_bStarted = false;
};
