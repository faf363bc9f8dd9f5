// The per-request part of server location: resolves the packet's next hop with its own locator
// into a target list, writes the first target's address and transport into the packet, limits
// the size of requests sent over UDP, and on a send failure drops the target just tried so that
// the resend goes to the next one. Lives on the SIP core thread; its locator answers from the
// resolver thread through a posted message.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CList.h"
#include "Framework/Resolver/SNaptrRecord.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCoreSvc/IServerLocatorMgr.h"
#include "SipStack/SipCoreSvc/ISipServerLocationSvc.h"

class CServerLocator;
class CSipPacket;
class ISipServerLocationSvc;
class ISipTransactionStatistics;

class CSipReqCtxServerLocationSvc : public CSipReqCtxConnectionSvc, public IServerLocatorMgr, public CEventDriven
{
public:
    // The largest request sent over UDP on the first UDP attempt of a request context.
    static void SetUdpMaxSizeThreshold(unsigned int uBytes) { ms_uUdpMaxSizeThreshold = uBytes; }
    static unsigned int GetUdpMaxSizeThreshold() { return ms_uUdpMaxSizeThreshold; }

    // Holds a reference on the owner for its life; the locator runs on the resolver thread.
    CSipReqCtxServerLocationSvc(ISipServerLocationSvc* pOwner, ISipTransactionStatistics* pStatistics);

    // ISipReqCtxConnectionSvc
    QvResult OnSendFailure(ISipRequestContext& rContext, const CSipPacket& rSent, int nResult,
                           bool& rbAlreadyHandled) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void ReleaseReqCtxConnectionSvcInstance() override;

    // IServerLocatorMgr (resolver thread)
    void OnAllTargetsResolved(CList<SNaptrRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<SNaptrRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<SSrvRecord>* plststRecord, void* opaque) override;
    void OnTargetResolved(CList<CSocketAddr>* plstAddress, void* opaque) override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

    void SetReqCtxServerLocationStatelessMode(bool bStateless) { m_bStateless = bStateless; }
    void SetServerLocationListModifiers(PFNServerLocationListModifier pfnModifier, void* pvOpaque);

    // Equal priorities in ascending byte order of their target names; weights are ignored.
    static void SortSrvRecords(CList<SSrvRecord>& rlstSrv);
    // Moves the UDP records to the end of the list.
    static void MoveUdpRecordsLast(CList<SNaptrRecord>& rlstRecord);
    // Drops the first address of the list (and the records it leaves empty).
    static void DropFirstTarget(CList<SNaptrRecord>& rlstRecord);

protected:
    ~CSipReqCtxServerLocationSvc() override;

private:
    enum EMessage
    {
        eMSG_ALL_TARGETS_RESOLVED = 0
    };

    void OnAllTargetsResolvedHelper(CSipPacket& rPacket, CList<SNaptrRecord>& rlstRecord);
    QvResult UpdateLocation(CSipPacket& rPacket);
    void InternalOnAllTargetsResolved(CMarshaler* pParameters);

    static unsigned int ms_uUdpMaxSizeThreshold;

    CSharedPtr<ISipServerLocationSvc> m_spOwner;
    CServerLocator* m_pLocator;
    CList<SNaptrRecord>* m_plstTargets;
    bool m_bFailover;
    PFNServerLocationListModifier m_pfnModifier;
    void* m_pvModifierOpaque;
    bool m_bStateless;
    bool m_bUdpLimitSet;
};
