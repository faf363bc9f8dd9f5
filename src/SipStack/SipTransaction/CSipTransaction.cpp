/*
 * Common part of the SIP client and server transactions: it identifies a transaction, feeds it
 * messages and sends for it. The constructor derives a numeric key and comparison strings from the
 * request; the key narrows the search, and Match, MatchCancel and IsMergedRequest then decide.
 * Packets and send results are posted as messages and come back through EvMessageServiceMgrAwaken
 * to the derived class's handlers. Asynchronous sends are counted in m_uPendingResults, and
 * neither removal from the manager nor deletion goes ahead while that count is above zero. The
 * last packet sent serves retransmissions and locally made failure responses, and m_matchMutex
 * guards the members that other threads read.
 */
#include "SipStack/SipTransaction/CSipTransaction.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <new>
#include <string>
#include <string.h>
#include <strings.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipTransaction/CSipServerBounds.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"
#include "SipStack/SipTransaction/ISipTransactionUser.h"
#include "SipStack/SipTransaction/SipTransactionResult.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"

#define TRACE_NODE (&g_stSipTransactionCSipTransaction)

// Defaults in milliseconds, copied into each transaction as it is constructed, so a later change
// does not reach transactions that already exist.
unsigned int CSipTransaction::ms_uGlobalT1Ms = 500;
unsigned int CSipTransaction::ms_uGlobalT2Ms = 4000;
unsigned int CSipTransaction::ms_uGlobalT4Ms = 5000;
// The default is 64 times T1: 64 * 500 = 32000. It is a value of its own and does not follow when
// T1 is changed.
unsigned int CSipTransaction::ms_uTimeoutTimerMs = 32000;
CSipTransaction::ERfc2543ViaHeaderMatchingMethod CSipTransaction::ms_eRfc2543ViaHeaderMatchingMethod =
    CSipTransaction::eMATCH_RAW_TOP_VIA;
// While these are null, StatelessSend sends nothing and TerminateTransaction removes nothing; both
// check before use.
ISipTransportMgr* CSipTransaction::ms_pTransportMgr = nullptr;
CSipTransactionMgr* CSipTransaction::ms_pTransactionMgr = nullptr;

namespace
{
const char* const szMAGIC_COOKIE = "z9hG4bK";

// The first header of a type, null when absent or unparsable.
const CSipHeader* First(const CSipPacket& rPacket, ESipHeaderType eType)
{
    // A header that is present but fails to parse is treated like a missing one, so callers need a
    // single null check.
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, 1);
    return QV_FAILED(res) ? nullptr : pHeader;
}

CString BlobText(const CBlob& rBlob)
{
    CString str;
    if (rBlob.GetSize() != 0)
    {
        // The text goes through c_str(), so it ends at the first zero byte if the blob holds one.
        str = CString(std::string(reinterpret_cast<const char*>(rBlob.GetData()), rBlob.GetSize()).c_str());
    }
    return str;
}

CString Lower(CString str)
{
    str.ToLowerCase();
    return str;
}

// A token with a record of its own, whatever the original shares.
CToken OwnCopy(const CToken& rToken)
{
    return CToken(rToken.GetCharSet(), rToken.CStr(), static_cast<uint16_t>(rToken.GetSize()));
}

// The host and port of the top Via in lower case, or an empty string without a usable Via. Stored
// and received values both pass through here, so a plain comparison ignores case.
CString ViaSentBy(const CSipPacket& rPacket)
{
    const CSipHeader* pVia = First(rPacket, eHDR_VIA);
    if (pVia == nullptr)
    {
        return CString();
    }
    CBlob blob;
    pVia->GetTokenForm().m_hostPort.Serialize(blob);
    return Lower(BlobText(blob));
}

// What stands for the top Via when RFC 2543 requests are compared: its sent-by alone or the whole
// header, by the configured method. The method must not change while transactions live, because
// their stored m_strTopVia and key were made with the old one.
CString TopVia(const CSipPacket& rPacket)
{
    if (CSipTransaction::ms_eRfc2543ViaHeaderMatchingMethod == CSipTransaction::eMATCH_TOP_VIA_SENT_BY)
    {
        return ViaSentBy(rPacket);
    }
    QvAssert(CSipTransaction::ms_eRfc2543ViaHeaderMatchingMethod == CSipTransaction::eMATCH_RAW_TOP_VIA);
    const CSipHeader* pVia = First(rPacket, eHDR_VIA);
    if (pVia == nullptr)
    {
        return CString();
    }
    // This header's text as received (the chained Vias are not part of it).
    CBlob blob;
    pVia->Serialize(blob);
    return Lower(BlobText(blob));
}

CString RequestUri(const CSipPacket& rPacket)
{
    const CRequestLine* pLine = rPacket.GetRequestLine();
    if (pLine == nullptr || pLine->GetRequestUri() == nullptr)
    {
        return CString();
    }
    CBlob blob;
    pLine->GetRequestUri()->Serialize(blob);
    return Lower(BlobText(blob));
}

const CToken* TagOf(const CSipPacket& rPacket, ESipHeaderType eType)
{
    const CSipHeader* pHeader = First(rPacket, eType);
    return pHeader != nullptr ? pHeader->GetParam("tag", nullptr) : nullptr;
}

// A missing header and a header without a tag both give an empty string; IsTagEquivalent tells the
// two apart.
CString Tag(const CSipPacket& rPacket, ESipHeaderType eType)
{
    const CToken* ptok = TagOf(rPacket, eType);
    return ptok != nullptr ? Lower(CString(ptok->CStr())) : CString();
}

CString CallId(const CSipPacket& rPacket)
{
    const CSipHeader* pCallId = First(rPacket, eHDR_CALL_ID);
    return pCallId != nullptr ? Lower(CString(pCallId->GetTokenForm().m_tok1.CStr())) : CString();
}

bool EqualNoCase(const CString& rA, const char* pszB)
{
    // The size test comes first, so texts of different length are rejected without comparing
    // characters.
    return rA.GetSize() == strlen(pszB) && strcasecmp(rA.CStr(), pszB) == 0;
}

// A header without a tag matches only an empty stored tag, and a missing header matches nothing.
// With "a1" stored, "A1" matches but a request without a tag does not.
bool IsTagEquivalent(const CString& rstrTag, const CSipPacket& rPacket, ESipHeaderType eType)
{
    const CSipHeader* pHeader = First(rPacket, eType);
    if (pHeader == nullptr)
    {
        return false;
    }
    const CToken* ptok = pHeader->GetParam("tag", nullptr);
    if (ptok == nullptr)
    {
        return rstrTag.GetSize() == 0;
    }
    return EqualNoCase(rstrTag, ptok->CStr());
}

bool IsCallIdEquivalent(const CString& rstrCallId, const CSipPacket& rPacket)
{
    const CSipHeader* pCallId = First(rPacket, eHDR_CALL_ID);
    return pCallId != nullptr && EqualNoCase(rstrCallId, pCallId->GetTokenForm().m_tok1.CStr());
}

uint32_t HashOf(const CString& rstr)
{
    return CSipTransportTools::Hash(rstr.CStr());
}

// HashOf(Lower(text)) continued over more text, without a copy.
uint32_t HashOfLower(const char* pc, size_t uSize, uint32_t uHash = 0)
{
    for (size_t u = 0; u < uSize && pc[u] != '\0'; ++u)
    {
        const char c = static_cast<char>(tolower(static_cast<unsigned char>(pc[u])));
        // Multiply by 5 and add the character as a signed value, wrapping at 32 bits. "Ab" gives
        // 97, then 97 * 5 + 98 = 583. Bytes from 128 up count as negative numbers, so the sign
        // extension must stay or the result changes.
        uHash = uHash * 5 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return uHash;
}

// HashOf(ViaSentBy(packet)), without a copy.
uint32_t SentByHash(const CSipPacket& rPacket)
{
    const CSipHeader* pVia = First(rPacket, eHDR_VIA);
    if (pVia == nullptr)
    {
        return 0;
    }
    const CHostPort& rHostPort = pVia->GetTokenForm().m_hostPort;
    uint32_t uHash = HashOfLower(rHostPort.GetHost().CStr(), rHostPort.GetHost().GetSize());
    // Port 0 means that the Via names no port, and then nothing is added. "host" and "host:5060"
    // therefore hash differently, as their serialized texts differ.
    if (rHostPort.GetPort() != 0)
    {
        // Room for the longest 16-bit port: ":65535" is six characters plus the terminator.
        char szPort[8];
        const int nLength = snprintf(szPort, sizeof(szPort), ":%u", static_cast<unsigned int>(rHostPort.GetPort()));
        // Passing the host's hash as the start value gives the same result as hashing host and
        // port as one string.
        uHash = HashOfLower(szPort, static_cast<size_t>(nLength), uHash);
    }
    return uHash;
}

// The compatibility of the packet's top Via, and its branch token when RFC 3261.
CSipTransaction::ERfcCompatibility RfcCompatibilityOf(const CSipPacket& rPacket, const CToken*& rptokBranch)
{
    rptokBranch = nullptr;
    const CSipHeader* pVia = First(rPacket, eHDR_VIA);
    if (pVia == nullptr)
    {
        return CSipTransaction::eERRONEOUS;
    }
    const CToken* ptokBranch = pVia->GetParam("branch", nullptr);
    // The cookie is 7 characters long and something must follow it. "z9hG4bK" alone counts as RFC
    // 2543, while "z9hG4bKx" counts as RFC 3261; the cookie's case does not matter.
    if (ptokBranch == nullptr || ptokBranch->GetSize() <= 7 || strncasecmp(ptokBranch->CStr(), szMAGIC_COOKIE, 7) != 0)
    {
        return CSipTransaction::eRFC2543;
    }
    rptokBranch = ptokBranch;
    return CSipTransaction::eRFC3261;
}

CString PeerIp(const CSocketAddr& rAddr)
{
    return rAddr.GetAddress(true);
}
}  // namespace

// Puts the timers back to their defaults and clears both manager pointers, so custom timers and
// managers have to be set after this call.
QvResult CSipTransaction::InitializeCSipTransaction()
{
    ms_uGlobalT1Ms = 500;
    ms_uGlobalT2Ms = 4000;
    ms_uGlobalT4Ms = 5000;
    ms_uTimeoutTimerMs = 32000;
    ms_pTransportMgr = nullptr;
    ms_pTransactionMgr = nullptr;
    return resS_OK;
}

void CSipTransaction::FinalizeCSipTransaction()
{
    QvTrace4(0, TRACE_NODE, "CSipTransaction::FinalizeCSipTransaction");
}

// Writes the branch only when the top Via is of the RFC 3261 kind; otherwise the caller's string
// keeps what it held. Callers here therefore pass a string that starts out empty.
CSipTransaction::ERfcCompatibility CSipTransaction::GetRfcCompatibilityHelper(const CSipPacket& rPacket,
                                                                              CString* pstrBranch)
{
    const CToken* ptokBranch = nullptr;
    const ERfcCompatibility eCompat = RfcCompatibilityOf(rPacket, ptokBranch);
    if (ptokBranch != nullptr && pstrBranch != nullptr)
    {
        *pstrBranch = CString(ptokBranch->CStr());
    }
    return eCompat;
}

CSipTransaction::CSipTransaction(ISipTransactionUser* pUser, const CSipPacket& rPacket,
                                 ISipTransactionMgr::ETransactionRole eRole, ESipMethod eMethod,
                                 ISipTransactionStatistics* pStatistics,
                                 const ISipTransactionMgr::STransactionsTimers* pTimers)
    : m_pTransactionUser(pUser),
      m_eTransport(rPacket.GetTransport()),
      m_uPendingResults(0),
      m_uKey(0),
      m_uMergeKey(0),
      m_eRole(eRole),
      m_eMethod(eMethod),
      m_eRfcCompatibility(eERRONEOUS),
      m_uT1Ms(ms_uGlobalT1Ms),
      m_uT2Ms(ms_uGlobalT2Ms),
      m_uT4Ms(ms_uGlobalT4Ms),
      m_bReleasePending(false),
      m_bRemoved(false)
{
    // Goes through the setter so that the start is reported to the statistics; the destructor
    // reports the matching end.
    SetTransactionStatistics(pStatistics);
    m_eRfcCompatibility = GetRfcCompatibilityHelper(rPacket, &m_strTopViaBranch);
    if (eRole != ISipTransactionMgr::eCLIENT)
    {
        // A client's packet is its own request, so there is no sender to record. For a server this
        // address is what SamePeerIp later compares with an ACK or CANCEL.
        m_peerAddr = rPacket.GetPeerAddr();
    }
    m_uKey = CreateKey(rPacket, eRole, eMethod);
    if (eRole == ISipTransactionMgr::eCLIENT)
    {
        if (m_eRfcCompatibility != eRFC3261)
        {
            m_strTopViaBranch = CString();
            QvTrace2(0, TRACE_NODE, "CSipTransaction(%p)::CSipTransaction-Erroneous Via header in Client Request.",
                     static_cast<void*>(this));
        }
    }
    else if (m_eRfcCompatibility == eRFC3261)
    {
        // Branch and sent-by together identify an RFC 3261 request, so none of the other headers
        // are kept for matching.
        m_strViaSentBy = ViaSentBy(rPacket);
    }
    else if (m_eRfcCompatibility == eRFC2543)
    {
        // Without a unique branch the request is recognised by the combination of these values,
        // which MatchRfc2543Helper compares one by one. The strings made by the helpers are
        // already in lower case.
        m_strToTag = Tag(rPacket, eHDR_TO);
        m_strRequestUri = RequestUri(rPacket);
        m_strFromTag = Tag(rPacket, eHDR_FROM);
        m_strCallId = CallId(rPacket);
        m_strTopVia = TopVia(rPacket);
        const CSipHeader* pCSeq = First(rPacket, eHDR_CSEQ);
        if (pCSeq != nullptr)
        {
            m_strCSeqNumber = CString(pCSeq->GetTokenForm().m_tok1.CStr());
        }
    }
    else
    {
        QvTrace2(0, TRACE_NODE, "CSipTransaction(%p)::CSipTransaction-Erroneous Via header in Server Request.",
                 static_cast<void*>(this));
    }
    // The merge values are taken whatever the Via's kind, since a merged copy is recognised by
    // other headers than the branch.
    if (eRole == ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION)
    {
        m_strToTag = Tag(rPacket, eHDR_TO);
        const CRequestLine* pLine = rPacket.GetRequestLine();
        const CSipUri* pUri = pLine != nullptr ? pLine->InternalGetSipUri() : nullptr;
        // Only a request outside a dialog, without a To tag, can be a merged one. Otherwise
        // m_requestUriUser stays empty, and IsMergedRequest answers false on that alone.
        if (m_strToTag.GetSize() == 0 && pUri != nullptr)
        {
            // The tokens outlive the request they come from, so they get records of their own
            // instead of sharing the packet's.
            m_requestUriUser.emplace(OwnCopy(pUri->GetUser()));
            m_strFromTag = Tag(rPacket, eHDR_FROM);
            m_strCallId = CallId(rPacket);
            const CSipHeader* pCSeq = First(rPacket, eHDR_CSEQ);
            if (pCSeq != nullptr)
            {
                m_cseqNumber.emplace(OwnCopy(pCSeq->GetTokenForm().m_tok1));
                m_cseqMethod.emplace(OwnCopy(pCSeq->GetTokenForm().m_tok2));
            }
        }
    }
    if (eRole == ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION)
    {
        m_uMergeKey = CreateMergeKey(rPacket);
    }
    if (eRole != ISipTransactionMgr::eCLIENT)
    {
        m_strDialogKey = CSipServerBounds::DialogKey(rPacket);
        m_uReceivedSize = rPacket.GetReceivedSize();
    }
    // The given timers replace all three values together; with null, the global values copied in
    // the initializer list stay.
    if (pTimers != nullptr)
    {
        m_uT1Ms = pTimers->uT1Ms;
        m_uT2Ms = pTimers->uT2Ms;
        m_uT4Ms = pTimers->uT4Ms;
    }
}

// Reports the end that pairs with the start from SetTransactionStatistics, then drops the
// reference to the statistics.
CSipTransaction::~CSipTransaction()
{
    if (m_spStatistics)
    {
        m_spStatistics->NotifyTransactionEnd();
        m_spStatistics.Reset(nullptr);
    }
    m_spLastPacketSent.Reset(nullptr);
}

// The key is a sum of hashes and may collide, so equal keys only make a candidate that Match must
// confirm. The constructor and the lookup of a received packet have to use the same role, or the
// keys will not meet.
uint32_t CSipTransaction::CreateKey(const CSipPacket& rPacket, ISipTransactionMgr::ETransactionRole eRole,
                                    ESipMethod eMethod)
{
    // Branches compare without regard to case, so they are hashed in one case, without a copy:
    // every received packet's key is made here.
    const CToken* ptokBranch = nullptr;
    const ERfcCompatibility eCompat = RfcCompatibilityOf(rPacket, ptokBranch);
    const uint32_t uBranchHash = ptokBranch != nullptr ? HashOfLower(ptokBranch->CStr(), ptokBranch->GetSize()) : 0;
    if (eRole == ISipTransactionMgr::eCLIENT)
    {
        if (eCompat != eRFC3261)
        {
            QvTrace2(0, TRACE_NODE, "CSipTransaction(static)::CreateKey-Erroneous Via header in Client Request.");
            // Packets without a usable Via share key 0.
            return 0;
        }
        // A CANCEL has the same branch as the INVITE it cancels, so the method is added to keep
        // the responses to the two apart.
        return uBranchHash + CSipTransportTools::Hash(QvConvertSipMethod(eMethod));
    }
    if (eCompat == eRFC3261)
    {
        // The method is left out here on purpose: an ACK to an error response and a CANCEL carry
        // the INVITE's branch and sent-by, and so arrive at the INVITE's key.
        return uBranchHash + SentByHash(rPacket);
    }
    if (eCompat == eRFC2543)
    {
        // The To tag is not part of the sum. Send can change m_strToTag after the response, and an
        // ACK carries a tag that the INVITE lacked, while the key must stay the same.
        uint32_t uKey = HashOf(RequestUri(rPacket)) + HashOf(Tag(rPacket, eHDR_FROM)) + HashOf(CallId(rPacket)) +
                        HashOf(TopVia(rPacket));
        const CSipHeader* pCSeq = First(rPacket, eHDR_CSEQ);
        if (pCSeq != nullptr)
        {
            uKey += CSipTransportTools::Hash(pCSeq->GetTokenForm().m_tok1.CStr());
        }
        return uKey;
    }
    QvTrace2(0, TRACE_NODE, "CSipTransaction(static)::CreateKey-Erroneous Via header in Server Request.");
    return 0;
}

bool CSipTransaction::SamePeerIp(const CSipPacket& rPacket) const
{
    return PeerIp(m_peerAddr) == PeerIp(rPacket.GetPeerAddr());
}

// Whether a packet belongs to this transaction. A client compares the branch alone and ignores
// eMethod, which its key already includes. A server wants the same method and kind of Via, with
// one exception for the ACK to an INVITE.
bool CSipTransaction::Match(const CSipPacket& rPacket, ESipMethod eMethod) const
{
    CString strBranch;
    const ERfcCompatibility eCompat = GetRfcCompatibilityHelper(rPacket, &strBranch);
    if (m_eRole == ISipTransactionMgr::eCLIENT)
    {
        return EqualNoCase(m_strTopViaBranch, strBranch.CStr());
    }
    if (eMethod == m_eMethod && eCompat == m_eRfcCompatibility)
    {
        if (eCompat == eRFC2543)
        {
            return MatchRfc2543Helper(rPacket);
        }
        if (eCompat == eRFC3261)
        {
            return MatchRfc3261ServerHelper(rPacket, &strBranch);
        }
        return false;
    }
    // An ACK has no transaction of its own: one for an error response repeats the INVITE's branch
    // and is matched here. It must also come from the peer address that sent the INVITE. An RFC
    // 3261 ACK to a 2xx has a new branch and falls through.
    if (m_eMethod == eSIP_METHOD_INVITE && eMethod == eSIP_METHOD_ACK && SamePeerIp(rPacket))
    {
        if (eCompat == eRFC2543 && m_eRfcCompatibility == eRFC2543)
        {
            return MatchRfc2543Helper(rPacket);
        }
        if (eCompat == eRFC3261 && m_eRfcCompatibility == eRFC3261)
        {
            return MatchRfc3261ServerHelper(rPacket, &strBranch);
        }
    }
    return false;
}

// A CANCEL repeats the top Via of the request it cancels, so the ordinary comparison finds the
// target once the method is left out. The transaction's own method is not looked at here, so a
// caller interested in one kind has to check it.
bool CSipTransaction::MatchCancel(const CSipPacket& rPacket, ESipMethod eMethod) const
{
    if (eMethod != eSIP_METHOD_CANCEL || m_eRole == ISipTransactionMgr::eCLIENT || !SamePeerIp(rPacket))
    {
        return false;
    }
    CString strBranch;
    const ERfcCompatibility eCompat = GetRfcCompatibilityHelper(rPacket, &strBranch);
    if (eCompat == eRFC2543 && m_eRfcCompatibility == eRFC2543)
    {
        return MatchRfc2543Helper(rPacket);
    }
    if (eCompat == eRFC3261 && m_eRfcCompatibility == eRFC3261)
    {
        return MatchRfc3261ServerHelper(rPacket, &strBranch);
    }
    return false;
}

// Both parts are needed: two senders may pick the same branch, and the sent-by tells them apart. A
// null branch is compared as an empty one.
bool CSipTransaction::MatchRfc3261ServerHelper(const CSipPacket& rPacket, const CString* pstrBranch) const
{
    const CString strBranch = pstrBranch != nullptr ? *pstrBranch : CString();
    return EqualNoCase(m_strTopViaBranch, strBranch.CStr()) && ViaSentBy(rPacket) == m_strViaSentBy;
}

bool CSipTransaction::MatchRfc2543Helper(const CSipPacket& rPacket) const
{
    // For an INVITE the To tag is not compared: a retransmission comes without one, while the ACK
    // carries the tag of our response, and both have to match.
    const bool bInvite2543 = m_eMethod == eSIP_METHOD_INVITE && m_eRfcCompatibility == eRFC2543;
    CString strToTag;
    {
        // Send may replace the tag on another thread, so a copy is taken under the lock and the
        // comparison runs without it.
        CScopedLock lock(m_matchMutex);
        strToTag = m_strToTag;
    }
    if (!bInvite2543 && !IsTagEquivalent(strToTag, rPacket, eHDR_TO))
    {
        return false;
    }
    if (!IsTagEquivalent(m_strFromTag, rPacket, eHDR_FROM) || !IsCallIdEquivalent(m_strCallId, rPacket))
    {
        return false;
    }
    const CSipHeader* pCSeq = First(rPacket, eHDR_CSEQ);
    // Only the CSeq number is compared. Its method differs between an INVITE and its ACK or
    // CANCEL, which also come through here.
    if (pCSeq == nullptr || CString(pCSeq->GetTokenForm().m_tok1.CStr()) != m_strCSeqNumber)
    {
        return false;
    }
    return RequestUri(rPacket) == m_strRequestUri && TopVia(rPacket) == m_strTopVia;
}

// Copies of a request that took different paths have different branches and so different ordinary
// keys. Call-ID and From tag stay the same on each path and bring the copies together;
// IsMergedRequest checks the rest.
uint32_t CSipTransaction::CreateMergeKey(const CSipPacket& rRequest)
{
    return HashOf(CallId(rRequest)) + HashOf(Tag(rRequest, eHDR_FROM));
}

// An exact text for a request, where CreateKey gives just a hash. It starts with the method's
// number, so an INVITE and its CANCEL differ despite their common branch. Without a usable Via it
// is empty, and HandOverAnswer then refuses.
std::string CSipTransaction::RequestIdentity(const CSipPacket& rRequest, ESipMethod eMethod)
{
    CString strBranch;
    const ERfcCompatibility eCompat = GetRfcCompatibilityHelper(rRequest, &strBranch);
    std::string str = std::to_string(static_cast<int>(eMethod));
    if (eCompat == eRFC3261)
    {
        for (const CString& rstr : {Lower(strBranch), ViaSentBy(rRequest)})
        {
            // The line break keeps the parts apart, so that "ab" with "c" does not read the same
            // as "a" with "bc".
            str.append("\n").append(rstr.CStr(), rstr.GetSize());
        }
        return str;
    }
    if (eCompat != eRFC2543)
    {
        return std::string();
    }
    const CSipHeader* pCSeq = First(rRequest, eHDR_CSEQ);
    const CString strCSeq = pCSeq != nullptr ? CString(pCSeq->GetTokenForm().m_tok1.CStr()) : CString();
    for (const CString& rstr : {RequestUri(rRequest), Tag(rRequest, eHDR_FROM), Tag(rRequest, eHDR_TO),
                                CallId(rRequest), strCSeq, TopVia(rRequest)})
    {
        str.append("\n").append(rstr.CStr(), rstr.GetSize());
    }
    return str;
}

// The text that merged copies of one request have in common. It is empty when the request cannot
// be a merged one: no SIP URI, no CSeq, no To header, or a To tag that places it in a dialog.
std::string CSipTransaction::MergeIdentity(const CSipPacket& rRequest)
{
    const CSipUri* pUri =
        rRequest.GetRequestLine() != nullptr ? rRequest.GetRequestLine()->InternalGetSipUri() : nullptr;
    const CSipHeader* pCSeq = First(rRequest, eHDR_CSEQ);
    if (pUri == nullptr || pCSeq == nullptr || First(rRequest, eHDR_TO) == nullptr ||
        TagOf(rRequest, eHDR_TO) != nullptr)
    {
        return std::string();
    }
    // The user part keeps its case, unlike the Call-ID and From tag that follow in lower case.
    std::string str(pUri->GetUser().CStr());
    for (const CString& rstr :
         {CallId(rRequest), Tag(rRequest, eHDR_FROM), CString(pCSeq->GetTokenForm().m_tok1.CStr()),
          CString(pCSeq->GetTokenForm().m_tok2.CStr())})
    {
        str.append("\n").append(rstr.CStr(), rstr.GetSize());
    }
    return str;
}

// True for a copy of this transaction's request that arrived by another path: same user, From tag,
// Call-ID and CSeq, but not the same transaction.
bool CSipTransaction::IsMergedRequest(const CSipPacket& rRequest) const
{
    QvAssert(m_eRole == ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION && rRequest.IsRequest());
    if (!rRequest.IsRequest())
    {
        return false;
    }
    // The cheap tests first: most candidates differ in their Call-ID.
    if (!m_requestUriUser || m_strToTag.GetSize() != 0 || TagOf(rRequest, eHDR_TO) != nullptr ||
        !IsCallIdEquivalent(m_strCallId, rRequest))
    {
        return false;
    }
    // A request that matches the transaction itself is a plain retransmission, not a merged copy.
    if (Match(rRequest, rRequest.GetRequestLine()->GetMethod()))
    {
        return false;
    }
    const CSipUri* pUri = rRequest.GetRequestLine()->InternalGetSipUri();
    // Only the user part of the URI is compared, so copies whose URIs differ in the host still
    // count as merged.
    if (pUri == nullptr || !(pUri->GetUser() == *m_requestUriUser))
    {
        return false;
    }
    if (!IsTagEquivalent(m_strFromTag, rRequest, eHDR_FROM) || !IsCallIdEquivalent(m_strCallId, rRequest))
    {
        return false;
    }
    const CSipHeader* pCSeq = First(rRequest, eHDR_CSEQ);
    if (pCSeq == nullptr || !m_cseqNumber || !m_cseqMethod)
    {
        return false;
    }
    return pCSeq->GetTokenForm().m_tok1 == *m_cseqNumber && pCSeq->GetTokenForm().m_tok2 == *m_cseqMethod;
}

void CSipTransaction::EvProcessPacketA(const CSipPacket& rPacket)
{
    PostPacket(eMSG_PROCESS_PACKET, rPacket);
}

void CSipTransaction::EvRequestCancelledA(const CSipPacket& rCancel)
{
    PostPacket(eMSG_REQUEST_CANCELLED, rCancel);
}

void CSipTransaction::PostPacket(unsigned uMessage, const CSipPacket& rPacket)
{
    // The message carries a reference of its own, which its handler adopts.
    CSipPacketHold spPacket(&rPacket);
    if (QV_SUCCEEDED(EventDrivenPosting::Post(*this, false, uMessage, spPacket.Get())))
    {
        // On success the reference now belongs to the message. If posting fails, nobody will adopt
        // it, and spPacket releases it on leaving the function.
        spPacket.Detach();
    }
}

// Receives the pointer that StatelessSend gave to SendA and passes it on as a message, so the
// result is handled in turn with the transaction's other messages.
void CSipTransaction::EvCommandResult(int nResult, void* pOpaque)
{
    SAsyncTransportData* pstData = static_cast<SAsyncTransportData*>(pOpaque);
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_COMMAND_RESULT, nResult, pstData)))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransaction(%p)::EvCommandResult-Unable to post the result.",
                 static_cast<void*>(this));
    }
}

void CSipTransaction::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_PROCESS_PACKET:
    {
        const CSipPacket* pPacket = nullptr;
        EventDrivenPosting::Extract(pParameters, pPacket);
        // Takes over the reference detached in PostPacket. The temporary holds the packet until
        // the handler has returned and then releases it.
        ProcessPacket(*AdoptShared<SRefReleasePolicy>(pPacket));
        break;
    }
    case eMSG_REQUEST_CANCELLED:
    {
        const CSipPacket* pPacket = nullptr;
        EventDrivenPosting::Extract(pParameters, pPacket);
        InternalEvRequestCancelledA(*AdoptShared<SRefReleasePolicy>(pPacket));
        break;
    }
    case eMSG_COMMAND_RESULT:
    {
        int nResult = 0;
        SAsyncTransportData* pstData = nullptr;
        EventDrivenPosting::Extract(pParameters, nResult, pstData);
        InternalCommandResult(nResult, pstData);
        break;
    }
    // Messages that are not this class's own go to the base class.
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

// A client accepts only responses and a server only requests; anything else is dropped here, so
// the handlers need not check the direction.
void CSipTransaction::ProcessPacket(const CSipPacket& rPacket)
{
    const bool bExpected =
        m_eRole == ISipTransactionMgr::eCLIENT ? rPacket.GetStatusLine() != nullptr : rPacket.IsRequest();
    QvAssert(bExpected);
    if (bExpected)
    {
        InternalEvProcessPacketA(rPacket);
    }
}

void CSipTransaction::InternalCommandResult(int nResult, SAsyncTransportData* pstData)
{
    QvAssert(m_uPendingResults > 0);
    if (m_uPendingResults > 0)
    {
        // Counted down before the handler runs, so that a handler that ends the transaction on the
        // last result finds zero and TerminateTransaction can remove it.
        --m_uPendingResults;
    }
    if (pstData != nullptr && m_spStatistics && pstData->m_bCountStatistics)
    {
        // Tracked sends are counted here and not in StatelessSend, so each is counted once.
        m_spStatistics->NotifySentPacket(*pstData->spPacket, pstData->m_bRetransmission);
    }
    InternalEvCommandResultA(nResult, pstData);
    // Deleted after the handler, which still reads the packet and flags. This also drops the hold
    // on the packet.
    delete pstData;
    // Completes a release that ReleaseInstance put off. With two sends outstanding, the first
    // result leaves 1 and nothing happens; the second leaves 0 and the object is deleted. Nothing
    // may touch a member after that call.
    if (m_bReleasePending && m_uPendingResults == 0)
    {
        m_bReleasePending = false;
        ReleaseInstance();
    }
}

void CSipTransaction::InternalEvRequestCancelledA(const CSipPacket& rCancel)
{
    if (m_pTransactionUser != nullptr)
    {
        m_pTransactionUser->EvRequestCancelled(rCancel, GetHandle());
    }
    else
    {
        // With no user left to answer the CANCEL, a 200 is built from it here. With a user,
        // answering is left to the user.
        const auto spOk = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
            rCancel, 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, true));
        if (spOk)
        {
            spOk->GetHeaderList().Sort();
            // Sent without tracking and without going through Send, so m_spLastPacketSent remains
            // the response to the original request and not the one to the CANCEL.
            StatelessSend(*spOk, false, false, true, false);
        }
    }
}

// Runs the first request through the handler directly, without a message. A client has no received
// request, so the call does nothing there.
void CSipTransaction::ProcessOriginalRequest(const CSipPacket& rRequest)
{
    if (m_eRole != ISipTransactionMgr::eCLIENT)
    {
        ProcessPacket(rRequest);
    }
}

void CSipTransaction::EvTransportError(int nResult)
{
    if (m_eRole != ISipTransactionMgr::eCLIENT)
    {
        // A server only passes the error on: its state and its user stay as they are. A client
        // ends with a local 503 instead.
        if (m_pTransactionUser != nullptr)
        {
            m_pTransactionUser->EvResponseFailed(GetHandle(), nResult);
        }
        return;
    }
    if (IsTerminated())
    {
        return;
    }
    if (m_pTransactionUser != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "%s(%p)::EvTransportError-Generating 503 response locally.", GetTraceName(),
                 static_cast<void*>(this));
    }
    FailLocally(503, "Service Unavailable", static_cast<int>(resFE_TIMEOUT));
}

void CSipTransaction::InternalEvCommandResultA(int nResult, const SAsyncTransportData*)
{
    if (QV_FAILED(nResult))
    {
        QvTrace2(0, TRACE_NODE, "%s(%p)::InternalEvCommandResultA-Packet has failed to be sent.", GetTraceName(),
                 static_cast<void*>(this));
        // A packet that was too large keeps its own result code, so the user can tell it from the
        // other failures, which are all reported as resFE_TIMEOUT.
        FailLocally(503, "Service Unavailable",
                    static_cast<QvResult>(nResult) == resFE_SIPCORE_PACKET_TOO_LARGE ? nResult
                                                                                     : static_cast<int>(resFE_TIMEOUT));
    }
    else if (IsTerminated())
    {
        // TerminateTransaction does not remove a transaction while a send result is outstanding.
        // Entering the state again after the count has gone down gives the removal another chance.
        EnterTerminated();
    }
}

void CSipTransaction::FailLocally(unsigned int uStatus, const char* pszReason, int nResult)
{
    // The failure ends the transaction, and it leaves the table before the report: its user may
    // send the same request again, in a new transaction, from inside the report.
    EnterTerminated();
    if (m_pTransactionUser != nullptr)
    {
        GenerateFinalResponseLocally(uStatus, pszReason, nResult);
        // The user has now had its final response; clearing the pointer keeps ClientRelease from
        // adding a 408.
        m_pTransactionUser = nullptr;
    }
}

void CSipTransaction::ReportResponseResult(int nResult, const SAsyncTransportData* pstData)
{
    QvAssert(pstData != nullptr);
    // The user hears about a send only if it asked for that with bReportResult. Retransmit passes
    // false, so repeated responses are not reported.
    const bool bReport = m_pTransactionUser != nullptr && pstData != nullptr && pstData->m_bReportResult;
    if (QV_FAILED(nResult))
    {
        QvTrace2(0, TRACE_NODE, "%s(%p)::InternalEvCommandResultA-Packet has failed to be sent.", GetTraceName(),
                 static_cast<void*>(this));
        if (bReport)
        {
            m_pTransactionUser->EvResponseFailed(GetHandle(), nResult);
        }
    }
    else if (bReport)
    {
        m_pTransactionUser->EvResponseSuccess(GetHandle());
    }
}

// The user is told first, while the transaction has not yet been removed and its handle can still
// be used for the report.
void CSipTransaction::EndServerTransaction()
{
    TellUserTheEnd();
    TerminateTransaction();
}

void CSipTransaction::TellUserTheEnd()
{
    if (m_pTransactionUser != nullptr)
    {
        ISipTransactionUser* pUser = m_pTransactionUser;
        // Cleared before the call, so that a call back into the transaction from the report cannot
        // produce a second one.
        m_pTransactionUser = nullptr;
        pUser->EvServerTransactionTerminated(GetHandle());
    }
}

// Gives the final response to the manager, which then answers in this transaction's place. False
// means that nothing was handed over and the transaction has to go on answering itself. That
// includes a response already flattened, since m_spLastPacketSent is then null.
bool CSipTransaction::HandOverAnswer(const SAsyncTransportData* pstData, const std::string& rstrIdentity,
                                     const std::string& rstrMerge, unsigned int uLifeMs, bool bResend, bool bWhole)
{
    // Only the final response's own result: an earlier provisional one may come back late.
    if (pstData == nullptr || !m_spLastPacketSent || pstData->spPacket.Get() != m_spLastPacketSent.Get() ||
        m_spLastPacketSent->GetStatusLine() == nullptr ||
        m_spLastPacketSent->GetStatusLine()->GetClass() == eSIP_STATUS_CLASS_PROVISIONAL || rstrIdentity.empty() ||
        ms_pTransactionMgr == nullptr)
    {
        return false;
    }
    // The second interval is never below the first: T1 500 and T2 4000 give 4000, while T1 5000
    // and T2 4000 give 5000.
    const CSipAnsweredRequests::SResend resend{m_uT1Ms, std::max(m_uT1Ms, m_uT2Ms), bWhole};
    return ms_pTransactionMgr->KeepAnswer(GetKey(), rstrIdentity, rstrMerge, m_peerAddr, *m_spLastPacketSent,
                                          m_spStatistics.Get(), uLifeMs, bResend ? &resend : nullptr,
                                          IsOutOfDialogOptions());
}

// Remembers the packet as the last one sent and then sends it with tracking. Sending the same
// object again skips the bookkeeping.
QvResult CSipTransaction::Send(const CSipPacket& rPacket, bool bReportResult, bool bRetransmission,
                               bool bCountStatistics)
{
    if (&rPacket != m_spLastPacketSent.Get())
    {
        {
            // The manager's walk on a transport error reads it from its own thread.
            CScopedLock lock(m_matchMutex);
            m_spLastPacketSent.Reset(&rPacket);
        }
        const CSipStatusLine* pStatus = rPacket.GetStatusLine();
        // Covers classes 3xx to 6xx. A 2xx is left out because its ACK is a separate request and
        // not part of the INVITE's transaction.
        if (pStatus != nullptr && m_eMethod == eSIP_METHOD_INVITE && m_eRfcCompatibility == eRFC2543 &&
            pStatus->GetClass() >= eSIP_STATUS_CLASS_REDIRECTION &&
            pStatus->GetClass() <= eSIP_STATUS_CLASS_GLOBAL_FAILURE)
        {
            // The RFC 2543 ACK carries the tag of our error response.
            const CString strTag = Tag(rPacket, eHDR_TO);
            CScopedLock lock(m_matchMutex);
            m_strToTag = strTag;
        }
    }
    return StatelessSend(rPacket, bReportResult, bRetransmission, bCountStatistics, true);
}

// With bAsync the send is tracked and its result returns to this transaction; without it nothing
// comes back. The return value is resS_OK in each case, so a failed send shows up only through the
// tracked result.
QvResult CSipTransaction::StatelessSend(const CSipPacket& rPacket, bool bReportResult, bool bRetransmission,
                                        bool bCountStatistics, bool bAsync)
{
    if (ms_pTransportMgr == nullptr)
    {
        return resS_OK;
    }
    if (bAsync)
    {
        // The packet is held until the transport reports the send (InternalCommandResult).
        SAsyncTransportData* pstData = new (std::nothrow)
            SAsyncTransportData{CSipPacketHold(&rPacket), bReportResult, bRetransmission, bCountStatistics};
        if (pstData != nullptr)
        {
            // Counted before SendA, so a result cannot be handled before its send has been
            // counted.
            ++m_uPendingResults;
            ms_pTransportMgr->SendA(rPacket, this, pstData);
            return resS_OK;
        }
    }
    // Reached for untracked sends and when the tracking record could not be allocated. No result
    // will follow, so the statistics are updated now.
    if (m_spStatistics && bCountStatistics)
    {
        m_spStatistics->NotifySentPacket(rPacket, bRetransmission);
    }
    ms_pTransportMgr->SendA(rPacket, nullptr, nullptr);
    return resS_OK;
}

// Replaces the held response by its compact form to save memory while the transaction waits.
// Requests are left alone, and if flattening fails the packet simply stays.
void CSipTransaction::FlattenLastSent()
{
    if (m_spLastPacketSent && m_spLastPacketSent->IsResponse())
    {
        if (auto spFlat = CSipAnsweredRequests::Flatten(*m_spLastPacketSent, std::string(), std::string(), nullptr))
        {
            // The flat form is stored before the packet is dropped, so LastSent has one of the two
            // to work with at each step.
            m_spFlatLastSent = std::move(spFlat);
            CScopedLock lock(m_matchMutex);
            m_spLastPacketSent.Reset(nullptr);
        }
    }
}

// Compares address and transport of the last packet under the lock, as the manager may ask from
// its own thread. With no packet held, including after flattening, the answer is false.
bool CSipTransaction::LastSentTo(const CSocketAddr& rPeer, ESipTransport eTransport) const
{
    CScopedLock lock(m_matchMutex);
    return m_spLastPacketSent && m_spLastPacketSent->GetPeerAddr() == rPeer &&
           m_spLastPacketSent->GetTransport() == eTransport;
}

CSipPacketHold CSipTransaction::LastSent() const
{
    // A held packet takes precedence, because the flat form may belong to an earlier response.
    // With neither, the result is null.
    if (m_spLastPacketSent || !m_spFlatLastSent)
    {
        return m_spLastPacketSent;
    }
    const CSipAnsweredRequests::CPacket spRebuilt = CSipAnsweredRequests::Rebuild(*m_spFlatLastSent);
    return CSipPacketHold(spRebuilt.Get());
}

QvResult CSipTransaction::Retransmit()
{
    // A flattened response is sent again as rebuilt; the send's result flattens it once more.
    const CSipPacketHold spLast = LastSent();
    if (!spLast)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransaction(%p)::Retransmit-No sent packet to retransmit.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // The user gets no report for a repeat, but the statistics count it as a retransmission. A
    // rebuilt packet is a new object, so Send holds it as the last one sent again.
    return Send(*spLast, false, true, true);
}

void CSipTransaction::GenerateFinalResponseLocally(unsigned int uStatus, const char* pszReason, int nResult)
{
    QvAssert(m_pTransactionUser != nullptr);
    if (m_pTransactionUser == nullptr)
    {
        return;
    }
    CSharedPtr<CSipPacket, SRefReleasePolicy> spResponse;
    // With a request already sent, the response is built from it and carries its headers. Before
    // the first send there is nothing to copy, and the user gets a bare status line.
    if (m_spLastPacketSent)
    {
        spResponse = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
            *m_spLastPacketSent, uStatus, pszReason, CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, true));
    }
    else
    {
        spResponse = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket());
        if (spResponse)
        {
            CSipStatusLine* pLine = new CSipStatusLine();
            pLine->Set(static_cast<uint16_t>(uStatus), CString(pszReason));
            spResponse->SetStatusLine(pLine);
        }
    }
    if (!spResponse)
    {
        return;
    }
    // Marks the response so that the user can tell it from one received over the network.
    spResponse->SetGeneratedLocally(true);
    m_pTransactionUser->EvRequestFailed(*spResponse, GetHandle(), nResult);
}

void CSipTransaction::SetTransactionStatistics(ISipTransactionStatistics* pStatistics)
{
    // Read before the pointer is replaced: the start is reported on the change from none to some,
    // not when one statistics object replaces another.
    const bool bHadNone = !m_spStatistics;
    m_spStatistics.Reset(pStatistics);
    if (pStatistics != nullptr && bHadNone)
    {
        pStatistics->NotifyTransactionStart();
    }
}

void CSipTransaction::NotifyReceived(const CSipPacket& rPacket, bool bRetransmission)
{
    if (m_spStatistics)
    {
        m_spStatistics->NotifyReceivedPacket(rPacket, bRetransmission);
    }
}

// Stops the timers at once but removes the transaction only if no send result is outstanding, no
// release has begun and it was not removed before. With a result outstanding, a later call has to
// do the removal.
void CSipTransaction::TerminateTransaction()
{
    StopAllTimers();
    if (m_uPendingResults == 0 && !IsReleaseStarted() && !m_bRemoved && ms_pTransactionMgr != nullptr)
    {
        ms_pTransactionMgr->RemoveTransaction(*this);
    }
}

void CSipTransaction::ClientRelease()
{
    StopAllTimers();
    if (m_pTransactionUser != nullptr)
    {
        // A client's user is owed a final response, so one still waiting at release gets a local
        // 408 whose result code tells a shutdown from a real timeout.
        GenerateFinalResponseLocally(408, "Request Timeout", static_cast<int>(resFE_SIPCORE_SHUTTING_DOWN));
        m_pTransactionUser = nullptr;
    }
    CEventDriven::ReleasionFirstStep();
}

void CSipTransaction::ServerRelease()
{
    if (!IsTerminated())
    {
        EnterTerminated();
    }
    StopAllTimers();
    // Cleared after the state change, so whatever that change reports can still reach the user,
    // and nothing after it does.
    m_pTransactionUser = nullptr;
    CEventDriven::ReleasionFirstStep();
}

// The transport was given this object's address for each tracked send, so deletion waits until all
// results are back. InternalCommandResult then calls this again with the count at zero.
void CSipTransaction::ReleaseInstance()
{
    if (m_uPendingResults != 0)
    {
        m_bReleasePending = true;
        return;
    }
    delete this;
}
