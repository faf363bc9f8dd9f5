/*
 * Takes a request from the call that makes it to the manager's report of its answer. A user
 * configuration must be set before SetPeerAddr, which builds the SIP context and starts
 * configuring it for the peer. m_bConfiguring then decides a request's path: while it is set,
 * SendOodRequest parks the request in m_lstQueued; otherwise SendNow sends it and keeps its
 * transaction in m_lstpTransactions. OnUserAgentServiceConfigured clears the flag and empties the
 * queue. Responses are matched against the held transactions, and both they and the local 503 for
 * an unsent request end in Report.
 */
#include "Sce/SceCoreComponents/CSceOodRequestSender.h"

#include <new>
#include <string>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipParser/SipPacketResult.h"

using SceCoreComponents::IndexOfHeld;
using SceCoreComponents::uCAPABILITY_HEADERS;

namespace
{
using CPacketRef = CSharedPtr<CSipPacket, SRefReleasePolicy>;

// A 503 of our own for a request of that method that never left.
CPacketRef NewLocalServiceUnavailable(ESipMethodType eMethod)
{
    // For an OPTIONS request the second line reads "CSeq: 1 OPTIONS"; the 1 is a fixed number, not
    // that of a request that was sent.
    const std::string strText = std::string("SIP/2.0 503 Service Unavailable\r\nCSeq: 1 ") +
                                GetMethodType(eMethod).CStr() + "\r\nContent-Length: 0\r\n\r\n";
    // A new packet comes with its first reference.
    CPacketRef spPacket = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket());
    CSipPacket* const pPacket = spPacket.Get();
    // Out of memory gives a null pointer, which ReportNotSent tests before it reports.
    if (pPacket == nullptr)
    {
        return spPacket;
    }
    const char* pc = strText.data();
    const char* const pcEnd = pc + strText.size();
    pPacket->AppendHeaderBlock(pc, pcEnd);
    pPacket->CommitRawDataList(nullptr);
    pPacket->SetGeneratedLocally(true);
    // Without a status line the text was not taken as a response, and null is returned so that the
    // manager never gets a packet whose status it cannot read.
    if (pPacket->GetStatusLine() == nullptr)
    {
        spPacket.Reset(nullptr);
    }
    return spPacket;
}

// The tel URI as text for traces (empty without one).
std::string TelText(const CTelUri* pTelUri)
{
    if (pTelUri == nullptr)
    {
        return std::string();
    }
    CBlob text;
    pTelUri->Serialize(text);
    // The size is passed because nothing here puts a terminating zero after the serialized bytes.
    return std::string(reinterpret_cast<const char*>(text.GetData()), text.GetSize());
}
}  // namespace

CSceOodRequestSender::CSceOodRequestSender(IEComUnknown* pOuter)
    : CSceBaseComponent(pOuter, g_stSceOodRequestSender, g_stSceOodRequestSenderEcom),
      m_pOpaque(nullptr),
      m_pMgr(nullptr),
      m_bConfiguring(false)
{
}

// Repeats the cleanup of UninitializeInstance for an object destroyed without it; after that call
// both lists are already empty.
CSceOodRequestSender::~CSceOodRequestSender()
{
    DropQueued();
    ReleaseTransactions();
}

QvResult CSceOodRequestSender::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceOodRequestSender(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceOodRequestSender::InitializeCSceOodRequestSender()
{
    const QvResult res = RegisterECom(&CLSID_CSceOodRequestSender, &CSceOodRequestSender::CreateInstance);
    QvAssert(QV_SUCCEEDED(res));
    return res;
}

void CSceOodRequestSender::FinalizeCSceOodRequestSender()
{
    const QvResult res = UnregisterECom(&CLSID_CSceOodRequestSender);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
}

QvResult CSceOodRequestSender::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        QvTrace2(0, &g_stSceOodRequestSender,
                 "CSceOodRequestSender(%p)::NonDelegatingQueryIf-ppInterface must not be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // Detach passes the reference taken by the shared pointer on to the caller, who has to release
    // it.
    if (pIid != nullptr && IsEqualSEComGuid(pIid, &IID_ISceOodRequestSender))
    {
        *ppInterface = CSharedPtr<ISceOodRequestSender>(this).Detach();
        return resS_OK;
    }
    return CSceBaseComponent::NonDelegatingQueryIf(pIid, ppInterface);
}

// Queued requests are deleted here without a 503, so the manager hears nothing more about them.
void CSceOodRequestSender::UninitializeInstance(bool* pbDeleteThis)
{
    ReleaseTransactions();
    DropQueued();
    ReleaseInternalSipContext();
    CSceBaseComponent::UninitializeInstance(pbDeleteThis);
}

// Only gives back the references. A response that still arrives no longer matches a held
// transaction and goes to the base class in ReceiveResponseHelper.
void CSceOodRequestSender::ReleaseTransactions()
{
    m_lstpTransactions.Erase(0, m_lstpTransactions.GetSize());
}

// The pointers are nulled so that a second call on the same record deletes nothing twice. The
// method and the opaque value stay usable for ReportNotSent.
void CSceOodRequestSender::DeleteQueued(SQueuedRequest& rstRequest)
{
    delete rstRequest.m_pHeaders;
    delete rstRequest.m_pBody;
    delete rstRequest.m_pCallerPrefs;
    rstRequest.m_pHeaders = nullptr;
    rstRequest.m_pBody = nullptr;
    rstRequest.m_pCallerPrefs = nullptr;
}

// The records hold raw pointers, so erasing them frees nothing by itself: each has to go through
// DeleteQueued first.
void CSceOodRequestSender::DropQueued()
{
    for (unsigned int u = 0; u < m_lstQueued.GetSize(); ++u)
    {
        DeleteQueued(m_lstQueued[u]);
    }
    m_lstQueued.Erase(0, m_lstQueued.GetSize());
}

// ---- Configuration ----

QvResult CSceOodRequestSender::SetOodRequestSenderManager(ISceOodRequestSenderMgr* pMgr)
{
    // Tested before the null check, so a manager once set can be neither replaced nor cleared. It
    // is stored without a reference and has to outlive its use in Report.
    if (m_pMgr != nullptr)
    {
        QvTrace2(0, &g_stSceOodRequestSender,
                 "CSceOodRequestSender(%p)::SetOodRequestSenderManager-Manager already set", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceOodRequestSender,
                 "CSceOodRequestSender(%p)::SetOodRequestSenderManager-pMgr must not be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSceOodRequestSender::SetConfig(ISceUserConfig* pConfig)
{
    return SetUserConfig(pConfig);
}

QvResult CSceOodRequestSender::GetConfig(ISceUserConfig*& rpConfig)
{
    GetUserConfigRef(rpConfig);
    return resS_OK;
}

// Replaces the whole SIP context, which is why it is refused while transactions are held, requests
// are queued or an earlier configuration is still running.
QvResult CSceOodRequestSender::SetPeerAddr(const CNameAddr& rPeer)
{
    void* pThis = static_cast<void*>(this);
    if (m_lstpTransactions.GetSize() != 0 || m_lstQueued.GetSize() != 0 || m_bConfiguring)
    {
        QvTrace2(0, &g_stSceOodRequestSender,
                 "CSceOodRequestSender(%p)::SetPeerAddr-Transactions or ENUM resolutions are pending", pThis);
        return resFE_INVALID_STATE;
    }
    if (m_spUserConfig == nullptr)
    {
        QvTrace2(0, &g_stSceOodRequestSender, "CSceOodRequestSender(%p)::SetPeerAddr-User config not set", pThis);
        return resFE_INVALID_STATE;
    }
    ReleaseInternalSipContext();
    QvResult res = CreateInternalSipContext();
    QvAssert(QV_SUCCEEDED(res));
    if (QV_FAILED(res))
    {
        return res;
    }
    // The services have to be attached before the user agent service can be configured below; if
    // that fails, the half-equipped context is released again.
    res = AttachServices(GetSupportedServicesBitset());
    if (QV_FAILED(res))
    {
        ReleaseInternalSipContext();
        return res;
    }
    // Set before configuring: the completion may come back at once.
    m_bConfiguring = true;
    res = ConfigureUserAgentSvc(rPeer, rPeer.GetUri());
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceOodRequestSender,
                 "CSceOodRequestSender(%p)::SetPeerAddr-Could not configure user agent service.", pThis);
        m_bConfiguring = false;
        return res;
    }
    // A success code other than resS_OK whose top two bits are 01 means the configuration is still
    // under way: 0x40000001 masks to 0x40000000 and passes. The flag is tested as well because the
    // completion may already have run inside the call and cleared it.
    if (res != resS_OK && (static_cast<uint32_t>(res) & 0xC0000000u) == 0x40000000u && m_bConfiguring)
    {
        QvTrace4(0, &g_stSceOodRequestSender,
                 "CSceOodRequestSender(%p)::SetPeerAddr-Performing ENUM resolution on TEL-URI.", pThis);
        return resS_OK;
    }
    // Nothing is pending here. Were the flag left set, later requests would be queued with no
    // completion to send them.
    m_bConfiguring = false;
    return resS_OK;
}

// ---- Sending ----

QvResult CSceOodRequestSender::SendOodRequest(ESipMethodType eMethod, void* opq, CHeaderList* pExtraHeaders,
                                              CSipMessageBody* pBody, CSceCallerPreferences* pCallerPrefs)
{
    // Ownership is taken before anything can fail, so an early return deletes all three and the
    // caller must not use them again, whatever the result.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    COwned<CSceCallerPreferences> pOwnedCallerPrefs(pCallerPrefs);
    if (pOwnedExtraHeaders == nullptr)
    {
        pOwnedExtraHeaders.reset(new (std::nothrow) CHeaderList());
        if (pOwnedExtraHeaders == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    // Added before the choice between queueing and sending, so a queued request carries the
    // capabilities as they stood when it was made.
    m_capabilities.GetCapabilitiesHeaders(uCAPABILITY_HEADERS, *pOwnedExtraHeaders);
    if (m_bConfiguring)
    {
        // The record only borrows the pointers until Append has succeeded; released earlier, they
        // would leak if it failed.
        const SQueuedRequest stRequest = {eMethod, opq, pOwnedExtraHeaders.get(), pOwnedBody.get(),
                                          pOwnedCallerPrefs.get()};
        const QvResult res = m_lstQueued.Append(stRequest);
        if (QV_SUCCEEDED(res))
        {
            // The queue owns them now.
            static_cast<void>(pOwnedExtraHeaders.release());
            static_cast<void>(pOwnedBody.release());
            static_cast<void>(pOwnedCallerPrefs.release());
        }
        // Success means queued, not sent: a later failure reaches the manager as a local 503.
        return res;
    }
    return SendNow(eMethod, opq, pOwnedExtraHeaders.release(), pOwnedBody.release(), pOwnedCallerPrefs.release());
}

// A failed send is only returned, not reported: SendOodRequest passes the code to its caller,
// while OnUserAgentServiceConfigured turns it into a 503.
QvResult CSceOodRequestSender::SendNow(ESipMethodType eMethod, void* opq, CHeaderList* pHeaders, CSipMessageBody* pBody,
                                       CSceCallerPreferences* pCallerPrefs)
{
    ISipClientTransaction* pTransaction = nullptr;
    const QvResult res = SendRequestHelper(eMethod, opq, pHeaders, pBody, pCallerPrefs, pTransaction);
    if (QV_FAILED(res))
    {
        return res;
    }
    QvAssert(pTransaction != nullptr);
    // The transaction arrives with a reference already counted for this method, so it is adopted
    // instead of being counted again. The list entry then keeps it for matching responses.
    const CSharedPtr<ISipClientTransaction> spTransaction = AdoptShared(pTransaction);
    if (spTransaction)
    {
        m_lstpTransactions.Append(spTransaction);
    }
    return res;
}

// Ends the configuration begun by SetPeerAddr, possibly while that call is still running. A
// negative result turns each queued request into a local 503; otherwise they are sent in order,
// and one failed send does not stop the rest.
void CSceOodRequestSender::OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris)
{
    COwned<CTelUri> pOwnedTelUri(pTelUri);
    COwned<CList<CSipUri>> pOwned_plstSipUris(plstSipUris);
    // Cleared before the queue is worked through, so that a request made from within a report is
    // sent at once and not queued with no completion to come.
    m_bConfiguring = false;
    const std::string strTel = TelText(pOwnedTelUri.get());
    // Taken out first: a report may lead the application to queue again.
    CList<SQueuedRequest> lstQueued;
    for (unsigned int u = 0; u < m_lstQueued.GetSize(); ++u)
    {
        lstQueued.Append(m_lstQueued[u]);
    }
    // The copies carry the same raw pointers, so the originals are erased without DeleteQueued,
    // which would free what is about to be sent.
    m_lstQueued.Erase(0, m_lstQueued.GetSize());
    for (unsigned int u = 0; u < lstQueued.GetSize(); ++u)
    {
        SQueuedRequest& rstRequest = lstQueued[u];
        if (nResult < 0)
        {
            QvTrace2(0, &g_stSceOodRequestSender,
                     "CSceOodRequestSender(%p)::OnUserAgentServiceConfigured-Error performing ENUM resolution for %s. "
                     "[%x \"%s\"]",
                     static_cast<void*>(this), strTel.c_str(), static_cast<unsigned int>(nResult),
                     QvResultGetMsgStr(nResult));
            // The contents can go before the report, which needs only the method and the opaque
            // value.
            DeleteQueued(rstRequest);
            ReportNotSent(rstRequest);
            continue;
        }
        // The send takes the headers, body and preferences whatever its outcome.
        const QvResult res = SendNow(rstRequest.m_eMethod, rstRequest.m_opq, rstRequest.m_pHeaders, rstRequest.m_pBody,
                                     rstRequest.m_pCallerPrefs);
        rstRequest.m_pHeaders = nullptr;
        rstRequest.m_pBody = nullptr;
        rstRequest.m_pCallerPrefs = nullptr;
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceOodRequestSender,
                     "CSceOodRequestSender(%p)::OnUserAgentServiceConfigured-Could not send the request.",
                     static_cast<void*>(this));
            ReportNotSent(rstRequest);
        }
    }
}

// ---- Responses ----

void CSceOodRequestSender::ReportNotSent(const SQueuedRequest& rstRequest)
{
    const CPacketRef spResponse = NewLocalServiceUnavailable(rstRequest.m_eMethod);
    if (spResponse)
    {
        Report(rstRequest.m_opq, *spResponse);
    }
}

// The one way out to the manager, for received responses and local 503s alike. Without a manager
// the response is dropped.
void CSceOodRequestSender::Report(void* opq, const CSipPacket& rResponse)
{
    QvAssert(m_pMgr != nullptr && m_spUserConfig != nullptr);
    if (m_pMgr == nullptr)
    {
        return;
    }
    // Held through the report, in case the manager has the component let its configuration go.
    const CSharedPtr<ISceUserConfig> spUserConfig = m_spUserConfig;
    ISceUserConfig* const pUserConfig = spUserConfig.Get();
    QvTrace4(0, &g_stSceOodRequestSender,
             "CSceOodRequestSender(%p)::ReceiveResponseHelper- reportingISceOodRequestSenderMgr::EvOodResponse(%p, %p, "
             "%p, %p)",
             static_cast<void*>(this), static_cast<void*>(static_cast<ISceOodRequestSender*>(this)),
             static_cast<void*>(pUserConfig), opq, static_cast<const void*>(&rResponse));
    m_pMgr->EvOodResponse(this, pUserConfig, opq, rResponse);
}

void CSceOodRequestSender::ReceiveResponseHelper(ISipClientEventControl* pClientEventCtrl, const CSipPacket& rResponse)
{
    CSharedPtr<ISipClientTransaction> spTransaction =
        QueryShared<ISipClientTransaction>(pClientEventCtrl, IID_ISipClientTransaction);
    const unsigned int uIndex = IndexOfHeld(m_lstpTransactions, spTransaction.Get());
    // An index outside the list means not found: with two transactions held, 0 and 1 are hits and
    // anything from 2 up is a miss.
    if (uIndex >= m_lstpTransactions.GetSize())
    {
        spTransaction.Reset(nullptr);
        CSceBaseComponent::ReceiveResponseHelper(pClientEventCtrl, rResponse);
        return;
    }
    const CSipStatusLine* pStatus = rResponse.GetStatusLine();
    // A provisional response keeps the entry because more will follow: a 180 is reported with the
    // transaction still held, the 200 after it removes the entry first. With no other transaction
    // held, the manager can then call SetPeerAddr from within that last report.
    if (pStatus != nullptr && pStatus->GetClass() != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        m_lstpTransactions.Erase(uIndex, 1);
    }
    // Only the list's reference (if any is left) holds the transaction through the report.
    spTransaction.Reset(nullptr);
    Report(pClientEventCtrl->GetOpaque(), rResponse);
    pClientEventCtrl->ClearClientEvents();
}

// When a transaction is replaced by another, the list entry has to follow, or responses to the new
// one would no longer be recognised as this sender's.
void CSceOodRequestSender::TransactionChanged(ISipClientTransaction* pOldTransaction,
                                              ISipClientTransaction* pNewTransaction)
{
    const unsigned int uIndex = IndexOfHeld(m_lstpTransactions, pOldTransaction);
    if (uIndex >= m_lstpTransactions.GetSize())
    {
        CSceBaseComponent::TransactionChanged(pOldTransaction, pNewTransaction);
        return;
    }
    m_lstpTransactions[uIndex].Reset(pNewTransaction);
}
