// Groups the dialogs one outgoing request creates through a forking proxy. The first remote
// party stays with the SIP context that sent the request (the originator); each further remote
// tag gets a SIP context of its own from the manager, and its packets go there from then on.
// After the first 2xx it keeps collecting 2xx responses for the transaction time-out, then ends
// the early dialogs that never answered with a local 408.
//
// Response mode (no method given) matches the responses to the request; request mode matches
// incoming requests of the given method carrying the request's Call-ID and, as To tag, its From
// tag. Runs on the SIP core thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/ISipForkedDialogGrouper.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CToken.h"

class IPrivateSipContext;
using CPrivateSipContextHold = CSharedPtr<IPrivateSipContext>;

class CSipForkedDialogGrouper : public ISipForkedDialogGrouper, public CEventDriven
{
public:
    // m_eState values besides the status classes of a final failure.
    static constexpr int nSTATE_COLLECTING = 0;
    static constexpr int nSTATE_SUCCESS_RECEIVED = 1;
    static constexpr int nSTATE_FAILED_WITHOUT_TAG = 3;

    static constexpr unsigned uTIMER_COLLECT = 0;

    // The first reference is the caller's.
    CSipForkedDialogGrouper(ISipForkedDialogGrouperMgr& rMgr, IPrivateSipContext& rOriginator, const CToken* pMethod);

    bool IsActiveFor(const CSipPacket& rRequest);
    QvResult Activate(const CSipPacket& rRequest);
    // Not negative: the grouper took the packet (handled, routed or dropped).
    QvResult OnPacketReceived(const CSipPacket& rPacket);
    void ContextCleared(IPrivateSipContext* pCleared);
    void Abort();
    // True when the packet belongs to the group of dialogs forked from the request.
    bool MatchPacket(const CSipPacket& rPacket);

    // ISipForkedDialogGrouper
    QvResult ContextCreated(ISipContext& rNewContext, const CSipPacket& rPacket, void* opq) override;
    unsigned int AddRef() override;
    unsigned int ReleaseRef() override;

    ISipForkedDialogGrouperMgr* GetManager() const { return m_pGrouperMgr; }
    // Request mode only: the method of the matched requests; null in response mode.
    const CToken* GetRequestModeMethod() const;
    // The method of the request (response mode) or of the matched requests.
    const CToken& GetMethod() const { return m_tokenMethod; }
    // The value given to ContextCreated while the new context handles its first packet.
    void* GetContextCreatedOpaque() const { return m_opqContextCreated; }
    int GetState() const { return m_eState; }

    // Live groupers, for leak checks.
    static unsigned int GetInstanceCount();

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

private:
    struct SDialog
    {
        std::string strTag;  // lower case: tags compare without letter case
        CPrivateSipContextHold spContext;
    };

    ~CSipForkedDialogGrouper() override;

    bool MatchResponse(const CSipPacket& rResponse);
    bool MatchPacketHelper(const CSipPacket& rPacket);
    SDialog* FindDialog(const std::string& rstrTag);
    void StartCollecting();
    void RemoveEarlyDialog(IPrivateSipContext* pContext);
    void EmptyDialogMap();
    void TerminateGrouper(const CSipPacket* pFinalResponse);

    ISipForkedDialogGrouperMgr* m_pGrouperMgr;
    CPrivateSipContextHold m_spOriginatorContext;
    CSipPacketHold m_spInitialRequest;
    CToken m_tokenCallId;
    CToken m_tokenLocalTag;
    CToken m_tokenMethod;
    CToken m_tokenSequenceNumber;
    int m_eState;
    std::vector<SDialog> m_vecDialogs;
    std::vector<CPrivateSipContextHold> m_vecspEarlyDialogs;
    void* m_opqContextCreated;
    unsigned int m_uRefCount;
    bool m_bActivated;
};
