// A service that resolves lists of servers (shared by all contexts or its own) with the server
// locator: the resolver's answer is brought back onto the service's own thread.
#pragma once

#include <cstdint>

#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCoreSvc/IServerLocatorMgr.h"

class CSipTargetListResolver : public CEventDriven, public IServerLocatorMgr
{
public:
    // IServerLocatorMgr (resolver thread)
    void OnAllTargetsResolved(CList<SNaptrRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<SNaptrRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<SSrvRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<CSocketAddr>* plstAddress, void* opaque) override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

protected:
    // The opaque value of a resolution of the service's own list; any other is the shared list.
    static constexpr uintptr_t opqINSTANCE_LIST = 0;
    static constexpr uintptr_t opqCOMMON_LIST = 1;

    // Service thread; takes plststRecord.
    virtual void OnAllTargetsResolvedHelper(CList<SNaptrRecord>* plststRecord, bool bShared) = 0;
};
