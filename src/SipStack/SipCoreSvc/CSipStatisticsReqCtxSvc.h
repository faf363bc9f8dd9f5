// The statistics part of one request context whose sent packets must be told apart from
// retransmissions: a server INVITE (its 2xx and reliable provisional responses) or a sent ACK.
// Deletes itself when the request context gives it back.
#pragma once

#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipParser/CSipPacket.h"

class ISipTransactionStatistics;

class CSipStatisticsReqCtxSvc : public CSipReqCtxConnectionSvc
{
public:
    // pStatistics gets a reference.
    explicit CSipStatisticsReqCtxSvc(ISipTransactionStatistics* pStatistics);

    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void OnSendSuccess(ISipRequestContext& rContext, const CSipPacket& rSent) override;
    void ReleaseReqCtxConnectionSvcInstance() override;

    static constexpr uint64_t uNO_RSEQ = ~static_cast<uint64_t>(0);

private:
    ~CSipStatisticsReqCtxSvc() override;

    CSharedPtr<ISipTransactionStatistics> m_spStatistics;
    CSipPacketHold m_spLastPacketSent;
    uint64_t m_uLastRSeq;
};
