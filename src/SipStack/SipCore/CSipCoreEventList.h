// The events the core services want reported for one received packet, in the order they are to
// be called. Each event holds a request-context reference on its service until it is called or
// dropped.
#pragma once

#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"

class CSipPacket;
class ISipReqCtxCoreSvc;
class ISipRequestContext;

class CSipCoreEventList
{
public:
    struct SSipCoreEvent
    {
        CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy> spSvc;
        void* opqEvent;
    };

    CSipCoreEventList();
    virtual ~CSipCoreEventList();
    CSipCoreEventList(const CSipCoreEventList&) = delete;
    CSipCoreEventList& operator=(const CSipCoreEventList&) = delete;

    void Initialize(ISipRequestContext& rContext, const CSipPacket& rPacket);
    QvResult AddEvent(void* opqEvent, ISipReqCtxCoreSvc* pSvc, bool bFirst);
    QvResult CallNextEvent();
    void Finalize();
    bool IsProcessingEvents() const { return m_spPacket.Get() != nullptr; }
    unsigned int GetEventCount() const { return static_cast<unsigned int>(m_vecEvents.size()); }

private:
    std::vector<SSipCoreEvent> m_vecEvents;
    CSharedPtr<ISipRequestContext> m_spContext;
    CSharedPtr<const CSipPacket, SRefReleasePolicy> m_spPacket;
};
