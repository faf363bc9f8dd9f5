// One outgoing request other than INVITE: retransmits it over UDP, reports provisional and final
// responses, absorbs retransmitted final responses for Timer K and turns silence or a transport
// failure into a local 408/503.
#pragma once

#include "SipStack/SipTransaction/CSipTransaction.h"

class CSipClientNonInviteTransaction : public CSipTransaction
{
public:
    typedef ENonInviteState EState;

    static constexpr unsigned uTIMER_E = 0;
    static constexpr unsigned uTIMER_F = 1;
    static constexpr unsigned uTIMER_K = 2;
    static const char* const ms_aszStateNames[];
    static const char* const ms_aszTimerNames[];
    static unsigned int ms_uTimerFMs;

    CSipClientNonInviteTransaction(ISipTransactionUser* pUser, const CSipPacket& rRequest, ESipMethod eMethod,
                                   ISipTransactionStatistics* pStatistics,
                                   const ISipTransactionMgr::STransactionsTimers* pTimers);

    [[nodiscard]] QvResult Send(const CSipPacket& rPacket, bool bReportResult, bool bRetransmission,
                                bool bCountStatistics) override;
    EState GetState() const { return m_eState; }

protected:
    // The shared handlers' questions.
    const char* GetTraceName() const override { return "CSipClientNonInviteTransaction"; }
    bool IsTerminated() const override { return m_eState == eTERMINATED; }
    void EnterTerminated() override { ChangeState(eTERMINATED); }
    ~CSipClientNonInviteTransaction() override = default;
    void InternalEvProcessPacketA(const CSipPacket& rResponse) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;
    void ReleasionFirstStep() override;

private:
    QvResult ChangeState(EState eNew);

    EState m_eState;
};
