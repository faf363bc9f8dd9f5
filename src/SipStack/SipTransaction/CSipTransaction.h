// Common base of the four RFC 3261 transactions: the data that identifies a transaction and
// decides which received packets belong to it, merged-request detection, sending through the
// transport with asynchronous results, retransmission of the last packet, the locally made
// final responses and the two-step release. Lives on the transaction thread; matching runs on
// the caller's thread over data fixed at construction.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CString.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipTransportTools.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipTransaction/CSipAnsweredRequests.h"
#include "SipStack/SipTransaction/ISipTransactionMgr.h"
#include "SipStack/SipTransport/ISipTransportUser.h"

class CSipHeader;
class CSipPacket;
class CSipTransactionMgr;
class CToken;
class ISipTransactionStatistics;
class ISipTransactionUser;
class ISipTransportMgr;

class CSipTransaction : public ISipTransportUser, public CEventDriven
{
public:
    enum ERfcCompatibility
    {
        eRFC3261 = 0,
        eRFC2543 = 1,
        eERRONEOUS = 2
    };

    enum ERfc2543ViaHeaderMatchingMethod
    {
        eMATCH_RAW_TOP_VIA = 0,
        eMATCH_TOP_VIA_SENT_BY = 1
    };

    // The states of a non-INVITE transaction, client or server alike.
    enum ENonInviteState
    {
        ePREINIT = 0,
        eTRYING = 1,
        ePROCEEDING = 2,
        eCOMPLETED = 3,
        eTERMINATED = 4
    };

    struct SAsyncTransportData
    {
        CSipPacketHold spPacket;
        bool m_bReportResult;
        bool m_bRetransmission;
        bool m_bCountStatistics;
    };

    static unsigned int ms_uGlobalT1Ms;
    static unsigned int ms_uGlobalT2Ms;
    static unsigned int ms_uGlobalT4Ms;
    static unsigned int ms_uTimeoutTimerMs;
    static ERfc2543ViaHeaderMatchingMethod ms_eRfc2543ViaHeaderMatchingMethod;
    static ISipTransportMgr* ms_pTransportMgr;
    static CSipTransactionMgr* ms_pTransactionMgr;

    static QvResult InitializeCSipTransaction();
    static void FinalizeCSipTransaction();

    CSipTransaction(ISipTransactionUser* pUser, const CSipPacket& rPacket, ISipTransactionMgr::ETransactionRole eRole,
                    ESipMethod eMethod, ISipTransactionStatistics* pStatistics,
                    const ISipTransactionMgr::STransactionsTimers* pTimers);

    static uint32_t CreateKey(const CSipPacket& rPacket, ISipTransactionMgr::ETransactionRole eRole,
                              ESipMethod eMethod);
    static ERfcCompatibility GetRfcCompatibilityHelper(const CSipPacket& rPacket, CString* pstrBranch);

    bool Match(const CSipPacket& rPacket, ESipMethod eMethod) const;
    bool MatchCancel(const CSipPacket& rPacket, ESipMethod eMethod) const;
    bool IsMergedRequest(const CSipPacket& rRequest) const;
    // Equal for two requests that may be merged copies of each other (same Call-ID and From tag):
    // lets the manager skip the other candidates without comparing texts.
    static uint32_t CreateMergeKey(const CSipPacket& rRequest);
    // What a server transaction of that method compares to take a received request as its own, in
    // one text: equal for a request and its retransmissions, empty for an erroneous top Via.
    static std::string RequestIdentity(const CSipPacket& rRequest, ESipMethod eMethod);
    // What a merged copy of a request shares with it (Request-URI user, Call-ID, From tag and
    // CSeq), in one text; empty for a request with a To tag, which is never merged.
    static std::string MergeIdentity(const CSipPacket& rRequest);
    uint32_t GetMergeKey() const { return m_uMergeKey; }

    // Asked by the manager, under its lock, for a packet that matched: false lets the packet go on
    // to the other observers.
    virtual bool TakesMatchedPacket(const CSipPacket&) const { return true; }

    void EvProcessPacketA(const CSipPacket& rPacket);
    void EvRequestCancelledA(const CSipPacket& rCancel);
    // ISipTransportUser: a send result, on the transport thread.
    void EvCommandResult(int nResult, void* pOpaque) override;

    // A server transaction takes its request as the first one received; a client one starts on Send.
    void ProcessOriginalRequest(const CSipPacket& rRequest);
    [[nodiscard]] virtual QvResult Send(const CSipPacket& rPacket, bool bReportResult, bool bRetransmission,
                                        bool bCountStatistics);
    // A client transaction ends with a local 503; a server one tells its user the response failed.
    void EvTransportError(int nResult);
    QvResult StatelessSend(const CSipPacket& rPacket, bool bReportResult, bool bRetransmission, bool bCountStatistics,
                           bool bAsync);
    QvResult Retransmit();

    void SetTransactionStatistics(ISipTransactionStatistics* pStatistics);
    void TerminateTransaction();
    void DetachUser() { m_pTransactionUser = nullptr; }
    bool HasUser() const { return m_pTransactionUser != nullptr; }

    uint32_t GetKey() const { return m_uKey; }
    ISipTransactionMgr::ETransactionRole GetRole() const { return m_eRole; }
    ESipMethod GetMethod() const { return m_eMethod; }
    ESipTransport GetTransport() const { return m_eTransport; }
    // On the transaction's own thread only.
    const CSipPacket* GetLastPacketSent() const { return m_spLastPacketSent.Get(); }
    // From any thread: whether the last packet sent went to rPeer over eTransport.
    bool LastSentTo(const CSocketAddr& rPeer, ESipTransport eTransport) const;
    // The source of a server transaction's request.
    const CSocketAddr& GetPeerAddr() const { return m_peerAddr; }
    // The dialog a server transaction's request names (CSipServerBounds::DialogKey), or empty.
    const std::string& GetDialogKey() const { return m_strDialogKey; }
    // Set by the manager as it admits the request: whether its dialog is one of ours.
    void NoteOfKnownDialog(bool bKnown) { m_bOfKnownDialog = bKnown; }
    // The bytes its request came in as, counted against the bounds while it lives.
    uint32_t GetReceivedSize() const { return m_uReceivedSize; }
    void* GetHandle() { return this; }
    // The manager took it out of its table: the release follows.
    void SetRemoved() { m_bRemoved = true; }
    bool IsRemoved() const { return m_bRemoved; }

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

protected:
    enum EMessage
    {
        eMSG_PROCESS_PACKET = 0,
        eMSG_REQUEST_CANCELLED = 1,
        eMSG_COMMAND_RESULT = 2
    };

    ~CSipTransaction() override;

    void ReleaseInstance() override;
    // A response to a client transaction, a request to a server one; the caller releases it.
    virtual void InternalEvProcessPacketA(const CSipPacket& rPacket) = 0;
    // The client transactions' handling: a failed send ends the transaction with a local 503 (or
    // the too-large result), and a result due after the end lets it leave the table. The server
    // transactions override it.
    virtual void InternalEvCommandResultA(int nResult, const SAsyncTransportData* pstData);
    virtual bool MatchRfc2543Helper(const CSipPacket& rPacket) const;
    virtual bool MatchRfc3261ServerHelper(const CSipPacket& rPacket, const CString* pstrBranch) const;

    // What the shared handlers ask of each transaction: its class name in traces, whether it has
    // ended, and to end it.
    virtual const char* GetTraceName() const = 0;
    virtual bool IsTerminated() const = 0;
    virtual void EnterTerminated() = 0;

    void GenerateFinalResponseLocally(unsigned int uStatus, const char* pszReason, int nResult);
    // Client side: ends the transaction, then reports the local final response to the user.
    void FailLocally(unsigned int uStatus, const char* pszReason, int nResult);
    // Server side: tells the user who asked how the response's send went.
    void ReportResponseResult(int nResult, const SAsyncTransportData* pstData);
    // Server side: the end, told to the user, then the table left.
    void EndServerTransaction();
    // Server side: the end told to the user only; the transaction lives on without one.
    void TellUserTheEnd();
    // Server side, once the user has heard the end: the final response waits as its bytes (a
    // parsed packet costs ten times more), rebuilt for each retransmission.
    void FlattenLastSent();
    // The last packet sent, rebuilt when it was flattened; null when none was sent.
    CSipPacketHold LastSent() const;
    // Server side over UDP: the final response of pstData went out, and the manager keeps it for
    // uLifeMs to answer retransmissions (and tell merged copies), so the transaction may end. False
    // when it is not kept (a provisional response's result, or beyond the manager's caps): the
    // transaction lives on and answers them itself.
    // An INVITE's refusal is sent again by the manager until its ACK (bResend, from T1 up to T2),
    // on the whole schedule whatever its source's record when bWhole (the call reached the user).
    bool HandOverAnswer(const SAsyncTransportData* pstData, const std::string& rstrIdentity,
                        const std::string& rstrMerge, unsigned int uLifeMs, bool bResend, bool bWhole);
    // An OPTIONS outside any dialog: anyone may send it, and its answer is the same each time.
    // A To tag alone names no dialog: anyone can make one up.
    bool IsOutOfDialogOptions() const { return m_eMethod == eSIP_METHOD_OPTIONS && !m_bOfKnownDialog; }
    void ClientRelease();
    // Ends the server transaction first if it has not ended.
    void ServerRelease();
    bool IsReliable() const { return m_eTransport == eTCP || m_eTransport == eTLS; }
    void NotifyReceived(const CSipPacket& rPacket, bool bRetransmission);

    ISipTransactionUser* m_pTransactionUser;
    ESipTransport m_eTransport;
    CSipPacketHold m_spLastPacketSent;
    std::shared_ptr<const CSipAnsweredRequests::SAnswer> m_spFlatLastSent;
    unsigned int m_uPendingResults;
    uint32_t m_uKey;
    uint32_t m_uMergeKey;
    ISipTransactionMgr::ETransactionRole m_eRole;
    ESipMethod m_eMethod;
    CSocketAddr m_peerAddr;
    ERfcCompatibility m_eRfcCompatibility;
    CString m_strTopViaBranch;
    CString m_strViaSentBy;
    CString m_strRequestUri;
    CString m_strToTag;
    // Guards what matching reads on the transport thread and that changes after construction:
    // the To tag, and a server INVITE transaction's state. One per transaction, so that matching
    // one never waits on another.
    mutable CMutex m_matchMutex;
    CString m_strFromTag;
    CString m_strCallId;
    CString m_strTopVia;
    CString m_strCSeqNumber;
    // What a merged copy shares with the request, in text of their own: a string shared with the
    // request would hold its whole received block for as long as the transaction lives.
    std::optional<CToken> m_requestUriUser;
    std::optional<CToken> m_cseqNumber;
    std::optional<CToken> m_cseqMethod;
    CSharedPtr<ISipTransactionStatistics> m_spStatistics;
    std::string m_strDialogKey;
    bool m_bOfKnownDialog = false;
    uint32_t m_uReceivedSize = 0;
    unsigned int m_uT1Ms;
    unsigned int m_uT2Ms;
    unsigned int m_uT4Ms;
    bool m_bReleasePending;
    bool m_bRemoved;

private:
    // Hands a packet of the kind the transaction takes to its handler, then drops the reference.
    void PostPacket(unsigned uMessage, const CSipPacket& rPacket);
    void ProcessPacket(const CSipPacket& rPacket);
    void InternalEvRequestCancelledA(const CSipPacket& rCancel);
    void InternalCommandResult(int nResult, SAsyncTransportData* pstData);
    bool SamePeerIp(const CSipPacket& rPacket) const;
};
