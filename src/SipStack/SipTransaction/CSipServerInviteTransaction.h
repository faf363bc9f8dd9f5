// One received INVITE: 100 Trying when the user is silent for 200 ms, the user's responses, the
// last response again for each INVITE retransmission, and the report of its end to the user. Over
// UDP a final error response, once out, is handed to the manager, which sends it again until the
// ACK or Timer H, and the transaction ends: a refusal costs its bytes only. Beyond the manager's
// caps the transaction retransmits it itself. A final response after a provisional one of the
// user's (the call rang) goes on Timer G's whole schedule; one before goes beyond once only to a
// source that acknowledges refusals.
#pragma once

#include <string>

#include "SipStack/SipTransaction/CSipTransaction.h"

class CMutex;

class CSipServerInviteTransaction : public CSipTransaction
{
public:
    enum EState
    {
        ePREINIT = 0,
        ePROCEEDING = 1,
        eSUCCEEDED = 2,
        eCOMPLETED = 3,
        eCONFIRMED = 4,
        eTERMINATED = 5
    };

    static constexpr unsigned uTIMER_G = 0;
    static constexpr unsigned uTIMER_H = 1;
    static constexpr unsigned uTIMER_I = 2;
    static constexpr unsigned uTIMER_TRYING = 3;
    static constexpr unsigned uTRYING_MS = 200;
    static const char* const ms_aszStateNames[];
    static const char* const ms_aszTimerNames[];
    static unsigned int ms_uTimerHMs;

    static QvResult InitializeCSipServerInviteTransaction();
    static void FinalizeCSipServerInviteTransaction();

    CSipServerInviteTransaction(ISipTransactionUser* pUser, const CSipPacket& rInvite,
                                ISipTransactionMgr::ETransactionRole eRole, ISipTransactionStatistics* pStatistics,
                                const ISipTransactionMgr::STransactionsTimers* pTimers);

    [[nodiscard]] QvResult Send(const CSipPacket& rResponse, bool bReportResult, bool bRetransmission,
                                bool bCountStatistics) override;
    EState GetState() const;

protected:
    // The shared handlers' questions.
    const char* GetTraceName() const override { return "CSipServerInviteTransaction"; }
    bool IsTerminated() const override { return m_eState == eTERMINATED; }
    void EnterTerminated() override { ChangeState(eTERMINATED); }
    ~CSipServerInviteTransaction() override;
    void InternalEvProcessPacketA(const CSipPacket& rRequest) override;
    void InternalEvCommandResultA(int nResult, const SAsyncTransportData* pstData) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;
    void ReleasionFirstStep() override { ServerRelease(); }
    bool MatchRfc2543Helper(const CSipPacket& rPacket) const override;
    bool MatchRfc3261ServerHelper(const CSipPacket& rPacket, const CString* pstrBranch) const override;

private:
    QvResult ChangeState(EState eNew);
    void SendTrying(const CSipPacket* pInvite);

    CSipPacketHold m_spOriginalRequest;
    EState m_eState;
    // Final responses sent again on Timer G.
    unsigned int m_uRetransmitted;
    // The user sent a provisional response (not the transaction's 100): the request reached it.
    bool m_bReachedUser;
    // The To tag of the final error response, in lower case: its ACK carries it.
    std::string m_strFinalToTag;
    std::string m_strIdentity;
    std::string m_strMergeIdentity;
};
