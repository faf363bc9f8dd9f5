/*
 * Collects the Contacts of 3xx responses as alternative targets for a request and lets a manager
 * choose among them. MergeContacts adds them to an untried list sorted by q, best first, and skips
 * targets already tried. While that list is not empty, a failed response raises an event that
 * reaches the manager through EvRedirected; the manager then reads GetContacts and picks by index
 * with UseContact. When the next request goes out, UpdatePacket moves its Request-URI to the tried
 * list, so the same target is not offered again. The untried headers may be linked for GetContacts
 * and must be unlinked before the list changes.
 */
#include "SipStack/SipUserAgent/CSipRedirectionSvc.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipRedirectionSvc)

QvResult CSipRedirectionSvc::InitializeCSipRedirectionSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipRedirectionSvc, &CSipRedirectionSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipRedirectionSvc::InitializeCSipRedirectionSvc-unable to register to ECOM");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipRedirectionSvc::FinalizeCSipRedirectionSvc()
{
    UnregisterECom(&CLSID_CSipRedirectionSvc);
}

QvResult CSipRedirectionSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipRedirectionSvc>(pOuter, ppCreated, TRACE_NODE, "CSipRedirectionSvc");
}

// Gives q in thousandths, so that it can be compared as an integer: "0.75" is 7 * 100 + 5 * 10 =
// 750. A missing q gives 1000, and so do malformed values such as "1.5" or "0.1234".
unsigned short CSipRedirectionSvc::ReadQ(const CToken* pQ)
{
    if (pQ == nullptr)
    {
        return 1000;
    }
    // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ); anything else counts as 1.
    const char* pc = pQ->CStr();
    const char* const pcEnd = pc + pQ->GetSize();
    if (pc == pcEnd || (*pc != '0' && *pc != '1'))
    {
        return 1000;
    }
    const bool bOne = *pc == '1';
    ++pc;
    unsigned int uValue = bOne ? 1000 : 0;
    if (pc != pcEnd)
    {
        if (*pc != '.')
        {
            return 1000;
        }
        ++pc;
        unsigned int uScale = 100;
        unsigned int uDigits = 0;
        for (; pc != pcEnd; ++pc, ++uDigits)
        {
            // A fourth digit is refused before uScale, by then 0, could be used, and after a
            // leading 1 only zeros may follow.
            if (*pc < '0' || *pc > '9' || uDigits == 3 || (bOne && *pc != '0'))
            {
                return 1000;
            }
            uValue += static_cast<unsigned int>(*pc - '0') * uScale;
            uScale /= 10;
        }
    }
    return static_cast<unsigned short>(uValue);
}

CSipRedirectionSvc::CSipRedirectionSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_pMgr(nullptr), m_bChained(false)
{
}

// The untried headers are held as raw pointers, so they have to be deleted explicitly.
CSipRedirectionSvc::~CSipRedirectionSvc()
{
    ClearContacts();
}

QvResult CSipRedirectionSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipRedirectionSvc))
    {
        *ppInterface = CSharedPtr<ISipRedirectionSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

QvResult CSipRedirectionSvc::SetManager(ISipRedirectionMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRedirectionSvc(%p)::SetManager-manager cannot be NULL", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// Has to run before an entry is deleted, inserted or erased; otherwise a header would stay linked
// to one that is gone or has moved. MoveToTried, ClearContacts and InsertUntried call it first for
// that reason.
void CSipRedirectionSvc::Unchain()
{
    if (!m_bChained)
    {
        return;
    }
    for (SUntried& r : m_vecUntried)
    {
        // The next headers are the vector's own entries: detach without deleting.
        r.pContact->DetachNextHeaders();
    }
    m_bChained = false;
}

// Links the entries in list order, so the position in the returned chain is the index that
// UseContact and RemoveContact expect. The service keeps ownership, and the chain holds only until
// the list next changes.
const CSipHeader* CSipRedirectionSvc::GetContacts()
{
    if (m_vecUntried.empty())
    {
        return nullptr;
    }
    if (!m_bChained)
    {
        // The empty list has returned above, so size() - 1 cannot wrap around. A single entry
        // needs no link and skips the loop.
        for (size_t i = m_vecUntried.size() - 1; i > 0; --i)
        {
            m_vecUntried[i - 1].pContact->ReplaceNextHeader(m_vecUntried[i].pContact);
        }
        m_bChained = true;
    }
    return m_vecUntried.front().pContact;
}

// Only sets the target; the contact stays in the untried list. It leaves when a request to its URI
// passes through UpdatePacket, or through RemoveContact.
QvResult CSipRedirectionSvc::UseContact(unsigned int uIndex)
{
    if (m_pMgr == nullptr || m_vecUntried.empty())
    {
        return resFE_INVALID_STATE;
    }
    if (uIndex >= m_vecUntried.size())
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The user agent service is looked up through QueryIf on this object, so it has to be
    // reachable from the same aggregate.
    CSharedPtr<ISipUserAgentSvc> spUa;
    if (QV_FAILED(QueryIf(&IID_ISipUserAgentSvc, spUa.Receive())) || !spUa)
    {
        return resFE_INVALID_STATE;
    }
    const IUri* pUri = m_vecUntried[uIndex].pContact->GetInternalNameAddr().GetUri();
    const QvResult res =
        pUri != nullptr ? spUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eKEEP_TARGET_HEADERS) : resFE_FAIL;
    return QV_FAILED(res) ? resFE_FAIL : resS_OK;
}

QvResult CSipRedirectionSvc::RemoveContact(unsigned int uIndex)
{
    if (m_pMgr == nullptr || m_vecUntried.empty())
    {
        return resFE_INVALID_STATE;
    }
    if (uIndex >= m_vecUntried.size())
    {
        return resFE_INVALID_ARGUMENT;
    }
    MoveToTried(uIndex);
    return resS_OK;
}

// The caller must have checked uIndex. Later entries move down by one, so indexes and chains
// obtained earlier are no longer valid.
void CSipRedirectionSvc::MoveToTried(unsigned int uIndex)
{
    Unchain();
    CSipHeader* pContact = m_vecUntried[uIndex].pContact;
    m_vecUntried.erase(m_vecUntried.begin() + uIndex);
    const IUri* pUri = pContact->GetInternalNameAddr().GetUri();
    if (pUri != nullptr && !IsTried(*pUri))
    {
        IUri* pCopy = pUri->GenerateCopy();
        if (pCopy != nullptr)
        {
            m_vecpTried.emplace_back(pCopy);
        }
    }
    // Deleted last, because pUri points into this header and is still needed for the comparison
    // and the copy.
    delete pContact;
}

// Forgets the tried targets too, so a later redirection may offer them again.
void CSipRedirectionSvc::ClearContacts()
{
    Unchain();
    for (SUntried& r : m_vecUntried)
    {
        delete r.pContact;
    }
    m_vecUntried.clear();
    m_vecpTried.clear();
}

bool CSipRedirectionSvc::IsTried(const IUri& rUri) const
{
    for (const std::unique_ptr<IUri>& rpTried : m_vecpTried)
    {
        if (rpTried->IsEquivalent(rUri))
        {
            return true;
        }
    }
    return false;
}

// Records a target in the tried list whether or not it came from a Contact; the original
// Request-URI is thus remembered and a 3xx pointing back to it is ignored.
void CSipRedirectionSvc::RequestUriTried(const IUri& rUri)
{
    for (unsigned int i = 0; i < m_vecUntried.size(); ++i)
    {
        const IUri* pUri = m_vecUntried[i].pContact->GetInternalNameAddr().GetUri();
        if (pUri == nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipRedirectionSvc(%p)::RequestUriTried-a contact in the list has no Uri",
                     static_cast<void*>(this));
            continue;
        }
        if (pUri->IsEquivalent(rUri))
        {
            // InsertUntried keeps no two equivalent targets, so the first match is enough.
            // Returning at once also avoids going on with an index that the erase has shifted.
            MoveToTried(i);
            return;
        }
    }
    if (!IsTried(rUri))
    {
        IUri* pCopy = rUri.GenerateCopy();
        if (pCopy != nullptr)
        {
            m_vecpTried.emplace_back(pCopy);
        }
    }
}

// Takes part only in requests being sent and responses being received, and only while a manager is
// set. Null keeps the service out of the exchange.
ISipReqCtxCoreSvc* CSipRedirectionSvc::GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, EDirection eDirection)
{
    if (m_pMgr == nullptr)
    {
        return nullptr;
    }
    if (!((eDirection == eTO_SEND && rPacket.IsRequest()) || (eDirection == eRECEIVED && rPacket.IsResponse())))
    {
        return nullptr;
    }
    QvResult res = resS_OK;
    const CSipHeader* pTo = rPacket.GetHeaderList().Get(eHDR_TO, &res, 1);
    // A tag in To marks a request or response that belongs to a dialog.
    if (pTo != nullptr && pTo->GetParam("tag", &res) != nullptr)
    {
        // Requests inside a dialog are not redirected.
        return nullptr;
    }
    return this;
}

ISipCoreSvc::EOwnerConfidenceLevel CSipRedirectionSvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    return eCANNOT_HANDLE;
}

void CSipRedirectionSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    QvAssert(false);
    rpOwner = nullptr;
}

// The contact lists are kept; from here on GetReqCtxCoreSvcInstance returns null and CallEvent
// passes its event on.
QvResult CSipRedirectionSvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    return resS_OK;
}

// Marks the target as tried while the request is on its way out. A missing Request-URI is only
// traced and does not stop the request.
QvResult CSipRedirectionSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    const CRequestLine* pLine = rPacket.GetRequestLine();
    if (pLine == nullptr || pLine->GetRequestUri() == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipRedirectionSvc(%p)::UpdatePacket-received a request with no Request-Uri",
                 static_cast<void*>(this));
        return resS_OK;
    }
    RequestUriTried(*pLine->GetRequestUri());
    return resS_OK;
}

// Takes ownership of pContact, which must have a URI. The list is sorted by falling q and a new
// entry goes behind those of equal q: with 1000, 500, 500 in the list, 700 lands at index 1 and
// 500 at the end.
void CSipRedirectionSvc::InsertUntried(CSipHeader* pContact, unsigned short uQ)
{
    Unchain();
    const IUri* pUri = pContact->GetInternalNameAddr().GetUri();
    const size_t uOldSize = m_vecUntried.size();
    size_t uEquivalent = uOldSize;
    size_t uPosition = uOldSize;
    for (size_t i = 0; i < uOldSize; ++i)
    {
        const IUri* pOther = m_vecUntried[i].pContact->GetInternalNameAddr().GetUri();
        if (uEquivalent == uOldSize && pOther != nullptr && pOther->IsEquivalent(*pUri))
        {
            // The target is already listed with a better q, so the new copy is dropped and the
            // list keeps its entries.
            if (m_vecUntried[i].uQ > uQ)
            {
                delete pContact;
                return;
            }
            uEquivalent = i;
        }
        if (uPosition == uOldSize && m_vecUntried[i].uQ < uQ)
        {
            uPosition = i;
        }
    }
    m_vecUntried.insert(m_vecUntried.begin() + static_cast<std::ptrdiff_t>(uPosition), SUntried{pContact, uQ});
    if (uEquivalent != uOldSize)
    {
        // The older entry of the same target gives way to the new one.
        const size_t uOld = uEquivalent >= uPosition ? uEquivalent + 1 : uEquivalent;
        delete m_vecUntried[uOld].pContact;
        m_vecUntried.erase(m_vecUntried.begin() + static_cast<std::ptrdiff_t>(uOld));
    }
    // A 3xx can name any number of targets: only the best are kept.
    while (m_vecUntried.size() > uMAX_UNTRIED)
    {
        // The list is sorted, so the last entry has the lowest q.
        delete m_vecUntried.back().pContact;
        m_vecUntried.pop_back();
    }
}

// Adds usable Contacts to those left from earlier responses. Wildcards, contacts without a URI and
// targets already tried are skipped.
void CSipRedirectionSvc::MergeContacts(const CSipPacket& rResponse, bool bSecureOnly)
{
    QvResult res = resS_OK;
    const CSipHeader* pChain = rResponse.GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF);
    // The chain can only be walked forwards, so the pointers are gathered first to allow the
    // backward pass.
    std::vector<const CSipHeader*> vecpContacts;
    for (const CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        vecpContacts.push_back(p);
    }
    // From the last to the first, so that Contacts of equal q keep the answer's order reversed.
    for (size_t i = vecpContacts.size(); i-- > 0;)
    {
        const CSipHeader* p = vecpContacts[i];
        const IUri* pUri = p->GetInternalNameAddr().GetUri();
        if (p->IsWildcard() || pUri == nullptr || IsTried(*pUri))
        {
            continue;
        }
        // A request to a sips URI must not fall to a less protected scheme through a redirection.
        if (bSecureOnly && pUri->GetUriType() != IUri::eSIPS)
        {
            QvTrace4(0, TRACE_NODE, "CSipRedirectionSvc(%p)::MergeContacts-a sips request is not redirected to %s",
                     static_cast<void*>(this), pUri->GetScheme());
            continue;
        }
        // The received headers belong to the packet, so the list needs copies of its own. If one
        // cannot be allocated, that contact is skipped and the others are still merged.
        CSipHeader* pCopy = new (std::nothrow) CSipHeader(p->GetHeaderType());
        if (pCopy == nullptr)
        {
            continue;
        }
        pCopy->CopySingleHeader(*p);
        // Clearing the received text cannot fail.
        static_cast<void>(pCopy->SetRawHeader(nullptr));
        InsertUntried(pCopy, ReadQ(p->GetParam("q", &res)));
    }
}

void CSipRedirectionSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                          CSipCoreEventList& rEvents)
{
    if (!rPacket.IsResponse())
    {
        QvTrace4(0, TRACE_NODE, "CSipRedirectionSvc(%p)::OnPacketReceived-we should not receive a request",
                 static_cast<void*>(this));
        return;
    }
    const unsigned int uCode = rPacket.GetStatusLine()->GetStatusCode();
    // Provisional and success responses leave the list as it is and raise no event.
    if (uCode >= 100 && uCode < 300)
    {
        return;
    }
    if (uCode >= 600 && uCode < 700)
    {
        // A 6xx is a definitive refusal valid for every location, so trying other contacts would
        // be pointless.
        ClearContacts();
        return;
    }
    if (uCode >= 300 && uCode < 400)
    {
        bool bSecureOnly = false;
        // The scheme of the request actually sent decides whether only sips contacts are accepted.
        // With no sent packet at hand the restriction stays off.
        if (const auto spSent = AdoptShared<SRefReleasePolicy>(rContext.GetLastPacketSent()))
        {
            const CRequestLine* pLine = spSent->GetRequestLine();
            bSecureOnly = pLine != nullptr && pLine->GetRequestUri() != nullptr &&
                          pLine->GetRequestUri()->GetUriType() == IUri::eSIPS;
        }
        MergeContacts(rPacket, bSecureOnly);
    }
    // Reached by 4xx and 5xx responses as well: they add no contact, but if a 3xx left three and
    // the first one answers 486, the manager is still offered the other two.
    if (!m_vecUntried.empty())
    {
        rEvents.AddEvent(reinterpret_cast<void*>(opqCSIPREDIRECTIONSVC_EVENT), this, false);
    }
}

void CSipRedirectionSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    QvAssert(reinterpret_cast<uintptr_t>(opqEvent) == opqCSIPREDIRECTIONSVC_EVENT);
    CSharedPtr<ISipClientEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    if (!spCtrl)
    {
        return;
    }
    // The manager gets the event control and decides how to go on. Without a manager the event is
    // passed on at once, so the client events behind it are not held up.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvRedirected(this, spCtrl.Get(), rPacket);
    }
    else
    {
        spCtrl->CallNextClientEvent();
    }
}

// The event carries no data of its own, so there is nothing to release and the contacts stay
// listed.
void CSipRedirectionSvc::ClearEvent(ISipRequestContext&, void* opqEvent)
{
    QvAssert(reinterpret_cast<uintptr_t>(opqEvent) == opqCSIPREDIRECTIONSVC_EVENT);
}
