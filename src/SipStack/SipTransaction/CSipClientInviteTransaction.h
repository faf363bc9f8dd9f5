// One outgoing INVITE: retransmits it over UDP, reports provisional and final responses, ACKs
// every non-2xx final response and turns silence or a transport failure into a local 408/503.
#pragma once

#include <atomic>

#include "SipStack/SipTransaction/CSipTransaction.h"

class CSipClientInviteTransaction : public CSipTransaction
{
public:
    enum EState
    {
        ePREINIT = 0,
        eCALLING = 1,
        ePROCEEDING = 2,
        eCOMPLETED = 3,
        eTERMINATED = 4
    };

    static constexpr unsigned uTIMER_A = 0;
    static constexpr unsigned uTIMER_B = 1;
    static constexpr unsigned uTIMER_D = 2;
    static const char* const ms_aszStateNames[];
    static const char* const ms_aszTimerNames[];
    static unsigned int ms_uTimerBMs;
    static unsigned int ms_uTimerDMs;

    CSipClientInviteTransaction(ISipTransactionUser* pUser, const CSipPacket& rInvite,
                                ISipTransactionStatistics* pStatistics,
                                const ISipTransactionMgr::STransactionsTimers* pTimers);

    [[nodiscard]] QvResult Send(const CSipPacket& rPacket, bool bReportResult, bool bRetransmission,
                                bool bCountStatistics) override;
    bool TakesMatchedPacket(const CSipPacket& rPacket) const override;
    EState GetState() const { return m_eState; }

protected:
    // The shared handlers' questions.
    const char* GetTraceName() const override { return "CSipClientInviteTransaction"; }
    bool IsTerminated() const override { return m_eState == eTERMINATED; }
    void EnterTerminated() override { ChangeState(eTERMINATED); }
    ~CSipClientInviteTransaction() override;
    void InternalEvProcessPacketA(const CSipPacket& rResponse) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;
    void ReleasionFirstStep() override;

private:
    QvResult ChangeState(EState eNew);
    [[nodiscard]] QvResult SendAck(const CSipPacket& rResponse, bool bRetransmission);
    void EvRequestFailedHelper(const CSipPacket& rResponse);

    CSipPacketHold m_spOriginalRequest;
    EState m_eState;
    // Read by the manager's matching on the transport thread.
    std::atomic<bool> m_bTerminated;
};
