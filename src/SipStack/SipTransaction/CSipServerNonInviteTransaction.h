// One received request other than INVITE: the user's responses, the last response again for
// each retransmission of the request, and the report of its end to the user. It never answers on
// its own. Over UDP, once its final response is out, it hands that response to the manager,
// which answers the retransmissions and tells merged copies until Timer J, and ends; beyond the
// manager's caps it lives out Timer J itself.
#pragma once

#include <string>

#include "SipStack/SipTransaction/CSipTransaction.h"

class CSipServerNonInviteTransaction : public CSipTransaction
{
public:
    typedef ENonInviteState EState;

    static constexpr unsigned uTIMER_J = 0;
    static const char* const ms_aszStateNames[];
    static unsigned int ms_uTimerJMs;
    // How long a final response over UDP answers the request's retransmissions.
    static unsigned int GetTimerJMs() { return ms_uTimerJMs != 0 ? ms_uTimerJMs : ms_uTimeoutTimerMs; }

    CSipServerNonInviteTransaction(ISipTransactionUser* pUser, const CSipPacket& rRequest, ESipMethod eMethod,
                                   ISipTransactionMgr::ETransactionRole eRole, ISipTransactionStatistics* pStatistics,
                                   const ISipTransactionMgr::STransactionsTimers* pTimers);

    [[nodiscard]] QvResult Send(const CSipPacket& rResponse, bool bReportResult, bool bRetransmission,
                                bool bCountStatistics) override;
    EState GetState() const { return m_eState; }

protected:
    // The shared handlers' questions.
    const char* GetTraceName() const override { return "CSipServerNonInviteTransaction"; }
    bool IsTerminated() const override { return m_eState == eTERMINATED; }
    void EnterTerminated() override { ChangeState(eTERMINATED); }
    ~CSipServerNonInviteTransaction() override = default;
    void InternalEvProcessPacketA(const CSipPacket& rRequest) override;
    void InternalEvCommandResultA(int nResult, const SAsyncTransportData* pstData) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;
    void ReleasionFirstStep() override { ServerRelease(); }

private:
    QvResult ChangeState(EState eNew);

    EState m_eState;
    std::string m_strIdentity;
    std::string m_strMergeIdentity;
};
