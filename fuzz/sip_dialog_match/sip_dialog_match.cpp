// Received SIP messages on arbitrary input offered to dialogs: an established dialog (Call-ID
// "fz", local tag "lt", remote tag "rt", remote CSeq 5) through its dialog matcher list, a
// pending dialog completed with the message, and a new dialog established by it (as a received
// packet and, for a response, as a sent one), then a route refresh and a request built.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "support/SipSinkCoreSvc.h"

namespace
{
// Owns whatever its context is given.
inline constexpr SEComGuid CLSID_CFuzzSinkSvc = MakeEComGuid("CFuzzSinkSvc");

// CreateInstance is registered under the class id at the end of Initialize, which is what lets
// SDialog attach this service by id like a real one.
class CFuzzSinkSvc : public test_support::CSipSinkCoreSvc
{
public:
    explicit CFuzzSinkSvc(IEComUnknown* pOuter) : CSipSinkCoreSvc(pOuter, eUNEXPECTED) {}
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CFuzzSinkSvc(pOuter);
        return resS_OK;
    }
};

// Stands in for the network: sends and connects are dropped without any callback to the user or
// observer, while listening and local port lookups report failure. Nothing a dialog does can open
// a socket through it.
class CNullTransportMgr : public ISipTransportMgr
{
public:
    QvResult Initialize() override { return resS_OK; }
    void AddObserverA(ISipTransportObserver*, ISipTransportObserver::EInsertObserverPriority) override {}
    void RemoveObserverA(ISipTransportObserver*) override {}
    void ConnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, const CString&, ISipTransportUser*, void*,
                  unsigned int) override
    {
    }
    void DisconnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, ISipTransportUser*, void*,
                     unsigned int) override
    {
    }
    // Fails without writing the address, so a caller has to check the result before using it.
    QvResult GetLocalPortS(CSocketAddr&, const CSocketAddr&, ESipTransport, unsigned int) override
    {
        return resFE_FAIL;
    }
    QvResult ListenA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override { return resFE_FAIL; }
    void StopListeningA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override {}
    void SendA(const CSipPacket&, ISipTransportUser*, void*) override {}
    void ShutdownA(ISipTransportUser&, void*) override {}
    void ReHandleEvPacketReceivedA(const CSipPacket&) override {}
    void AddListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
    void RemoveListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
};

// Brings up the framework modules first, then the header definitions, then the SIP classes built
// on them. Only the last four steps report a result; the chain stops at the first that fails, and
// the entry point then skips all inputs.
bool Initialize()
{
    InitializeQvAssert();
    InitializeQvTrace();
    QvTraceSetNewOutputHandler(nullptr);
    InitializeCThread();
    InitializeCString();
    InitializeCTimer();
    InitializeECom();
    InitializeCMarshaler();
    InitializeCAATreeBase();
    InitializeCSocketAddr();
    InitializeCUuidGeneratorTarvoFw();
    InitializeCCrypto();
    InitializeCSecurePrngTarvoFw();
    InitializeCSecureSeedTarvoFw();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    // The seed is constant so that the same input meets the same random values in each new
    // process.
    CSipUaRandom::Seed(1);
    // One local interface, so that requests are built in full.
    static CNullTransportMgr s_transport;
    // The list is handed a reference to the transport, which is static so that it lives as long as
    // the list. The list itself is kept for the whole process.
    CSipCoreConfig::ms_pNetworkInterfaceList = new CSipNetworkInterfaceList(s_transport, nullptr);
    void* opqHandle = nullptr;
    CSipCoreConfig::ms_pNetworkInterfaceList->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqHandle);
    return QV_SUCCEEDED(CSipPacket::InitializeCSipPacket()) && QV_SUCCEEDED(CSipContext::InitializeCSipContext()) &&
           QV_SUCCEEDED(CSipUserAgentSvc::InitializeCSipUserAgentSvc()) &&
           QV_SUCCEEDED(RegisterECom(&CLSID_CFuzzSinkSvc, &CFuzzSinkSvc::CreateInstance));
}

// Builds a packet as if it had come from port 5070 to port 5060 on loopback. It is returned
// whatever the bytes were, so callers may get one that holds no complete message. The caller owns
// a reference and must call Release.
CSipPacket* Parse(const char* pc, const char* pcEnd)
{
    CSipPacket* pPacket = new CSipPacket();
    pPacket->AppendRawData(pc, pcEnd);
    pPacket->CommitRawDataList(nullptr);
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", 5070));
    return pPacket;
}

// One dialog end for the length of a scope: a context with the user agent service and the sink,
// using local tag "lt". The list passed in must outlive the object, so it is declared before any
// dialog.
struct SDialog
{
    IPrivateSipContext* pContext = nullptr;
    IPrivateSipUserAgentSvc* pUa = nullptr;

    explicit SDialog(CSipDialogMatcherList& rList)
    {
        // The static default names this list only while the context and its services are set up.
        // It goes back to null at the end, so that no pointer to a list on the caller's stack is
        // left behind for the next input.
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &rList;
        CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
        pContext->AttachService(&CLSID_CSipUserAgentSvc);
        pContext->AttachService(&CLSID_CFuzzSinkSvc);
        // Works only after the user agent service has been attached, since that service supplies
        // the interface. The reference obtained is given back in the destructor.
        pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
        pUa->SetLocalTag(CString("lt"));
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = nullptr;
    }
    ~SDialog()
    {
        // A dialog can hold more than one usage, so usages are ended until the state says that no
        // dialog is left. The service must still be attached for this, which is why the loop comes
        // before Clear.
        while (pUa->GetState() != ISipUserAgentSvc::eNO_DIALOG)
        {
            pUa->TerminateUsage();
        }
        // The service reference goes first, then the context is cleared and its own reference
        // dropped; after that neither pointer may be used.
        pUa->ReleaseIfRef();
        pContext->Clear();
        pContext->ReleaseIfRef();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    // A response to a request sent from this side, so the From tag "lt" is the local one and the
    // To tag "rt" the remote one. The Record-Route gives the dialog a route to hold before
    // UpdateRoute is called.
    static const std::string s_strEstablishing =
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\nFrom: <sip:a@h>;tag=lt\r\n"
        "To: <sip:b@h>;tag=rt\r\nCall-ID: fz\r\nCSeq: 5 INVITE\r\nRecord-Route: <sip:p@h;lr>\r\n"
        "Content-Length: 0\r\n\r\n";
    if (!s_bReady || uSize > 0x10000)
    {
        return 0;
    }
    const std::string strText(reinterpret_cast<const char*>(puData), uSize);
    // One packet serves every step below, so each dialog sees it in the state the earlier steps
    // left it. It is released only after all dialogs are gone.
    CSipPacket* pPacket = Parse(strText.data(), strText.data() + strText.size());
    CSipDialogMatcherList list;
    {
        // An established dialog with remote CSeq 5, reached through the list.
        SDialog established(list);
        CSipPacket* pOk = Parse(s_strEstablishing.data(), s_strEstablishing.data() + s_strEstablishing.size());
        established.pUa->Establish(*pOk, ISipUserAgentSvc::eRECEIVED);
        // The CSeq in the 200 belongs to this side's own INVITE and says nothing about the peer's
        // numbering, so the remote number is set by hand. A request with CSeq 6 is then in order,
        // and one with CSeq 4 is old.
        established.pUa->SetRemoteSequenceNumber(5);
        pOk->Release();
        // To belong to this dialog, a request needs Call-ID "fz", To tag "lt" and From tag "rt";
        // in a response the two tags change places.
        list.OnPacketReceived(*pPacket);
        // Called directly, whatever the list made of the packet, so the route code also meets
        // messages that belong to no dialog.
        established.pUa->UpdateRoute(*pPacket);

        // A pending dialog completed by the message.
        SDialog pending(list);
        CSipHeader callId(eHDR_CALL_ID);
        // Same Call-ID and local tag as the established dialog, which is still alive, but no
        // remote tag yet. One message can therefore concern both dialogs when it is offered to the
        // list again.
        callId.GetTokenForm().m_tok1 = "fz";
        pending.pUa->SetCallId(callId);
        pending.pUa->EstablishForSentRequest();
        list.OnPacketReceived(*pPacket);
        pending.pUa->CompleteDialogData(*pPacket);

        // New dialogs made from the message, then a request built from what they took.
        for (ISipUserAgentSvc::EPacketDirection eDirection : {ISipUserAgentSvc::eRECEIVED, ISipUserAgentSvc::eSENT})
        {
            // Created inside the loop so that the second direction starts from a dialog untouched
            // by the first. The established and pending dialogs stay alive meanwhile.
            SDialog fresh(list);
            // Many messages cannot establish a dialog; the object is then just torn down, and the
            // steps below run only on one that has taken its data from the message.
            if (QV_SUCCEEDED(fresh.pUa->Establish(*pPacket, eDirection)))
            {
                // Matched as received in both passes, so in the second pass a message taken as
                // sent comes back from the other side, where the roles of its tags are reversed.
                static_cast<CSipUserAgentSvc*>(fresh.pUa)->MatchDialog(*pPacket, ISipUserAgentSvc::eRECEIVED);
                const CSipHeader* pContact = pPacket->GetHeaderList().Get(eHDR_CONTACT, nullptr, 1);
                // The header may be absent, or present without a URI, as in "Contact: *". In both
                // cases the target stays as Establish left it.
                if (pContact != nullptr && pContact->GetInternalNameAddr().GetUri() != nullptr)
                {
                    fresh.pUa->SetCurrentTarget(pContact->GetInternalNameAddr().GetUri(),
                                                ISipUserAgentSvc::eREMOTE_CONTACT_TARGET);
                }
                // The request is filled from the dialog's own state, which here came from
                // arbitrary text, and is released without being sent.
                CSipPacket* pRequest = new CSipPacket(CString("INFO"), nullptr, nullptr);
                fresh.pUa->CreateBasicRequest(*pRequest);
                pRequest->Release();
            }
        }
    }
    pPacket->Release();
    return 0;
}
