/*
 * Queues service events for one packet and hands them out from the front. Initialize must come
 * first: a held packet is what marks the list as processing, and AddEvent and CallNextEvent fail
 * without it. Finalize clears the events not yet called, then lets go of packet and context.
 */
#include "SipStack/SipCore/CSipCoreEventList.h"

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipCore/ISipReqCtxCoreSvc.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CSipPacket.h"

#define TRACE_NODE (&g_stSipCoreCSipCoreEventList)

CSipCoreEventList::CSipCoreEventList()
{
    m_vecEvents.reserve(5);
}

CSipCoreEventList::~CSipCoreEventList()
{
    Finalize();
}

void CSipCoreEventList::Initialize(ISipRequestContext& rContext, const CSipPacket& rPacket)
{
    QvAssert(!IsProcessingEvents());
    if (IsProcessingEvents())
    {
        return;
    }
    m_spContext.Reset(&rContext);
    m_spPacket.Reset(&rPacket);
}

QvResult CSipCoreEventList::AddEvent(void* opqEvent, ISipReqCtxCoreSvc* pSvc, bool bFirst)
{
    QvAssert(IsProcessingEvents());
    if (!IsProcessingEvents() || pSvc == nullptr)
    {
        return resFE_FAIL;
    }
    SSipCoreEvent stEvent = {CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy>(pSvc), opqEvent};
    if (bFirst)
    {
        // With A and B queued, adding C first gives C, A, B; a later D added first precedes C.
        m_vecEvents.insert(m_vecEvents.begin(), std::move(stEvent));
    }
    else
    {
        m_vecEvents.push_back(std::move(stEvent));
    }
    return resS_OK;
}

QvResult CSipCoreEventList::CallNextEvent()
{
    QvAssert(IsProcessingEvents());
    if (!IsProcessingEvents() || m_vecEvents.empty())
    {
        return resFE_FAIL;
    }
    // Taken out before the call, so a nested AddEvent or Finalize cannot move or clear the running
    // event.
    const SSipCoreEvent stEvent = std::move(m_vecEvents.front());
    m_vecEvents.erase(m_vecEvents.begin());
    stEvent.spSvc->CallEvent(*m_spContext, stEvent.opqEvent, *m_spPacket);
    return resS_OK;
}

void CSipCoreEventList::Finalize()
{
    if (!IsProcessingEvents())
    {
        return;
    }
    // Still processing here, so an event added during ClearEvent is cleared too.
    while (!m_vecEvents.empty())
    {
        const SSipCoreEvent stEvent = std::move(m_vecEvents.front());
        m_vecEvents.erase(m_vecEvents.begin());
        stEvent.spSvc->ClearEvent(*m_spContext, stEvent.opqEvent);
    }
    // Both leave the list first: the context may go with its reference, and this list with it.
    // The context is released before the packet.
    const auto spPacket = std::move(m_spPacket);
    // Declared last, hence destroyed first.
    const auto spContext = std::move(m_spContext);
}
