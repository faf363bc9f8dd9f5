#include "SipStack/SipParser/CSipPacket.h"

#include <new>
#include <stdio.h>
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSha1Mac.h"
#include "Framework/Kernel/CMutex.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipParserTrace.h"

STraceNode g_stSipStackSipParserCSipPacket;

uint8_t CSipPacket::ms_bsHeaders = CSipPacket::uUSER_AGENT_IN_REQUEST | CSipPacket::uSERVER_IN_RESPONSE;
CToken* CSipPacket::ms_pUserAgentId = nullptr;
CToken* CSipPacket::ms_pServerId = nullptr;
unsigned int CSipPacket::ms_uMaxForwards = 70;
CMutex* CSipPacket::ms_pmutexEntityId = nullptr;

CMutex* CSipPacket::SettingsMutex()
{
    QvAssert(ms_pmutexEntityId != nullptr);
    return ms_pmutexEntityId;
}
uint8_t CSipPacket::ms_auToTagSecret[CSipPacket::uTO_TAG_SECRET_SIZE] = {};

namespace
{
constexpr uint16_t uSIP_DEFAULT_PORT = 5060;

// The serialized value of the first header of the type (its received text when it has one).
void SerializeFirst(const CHeaderList& rList, ESipHeaderType eType, CBlob& rOut)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rList.Get(eType, &res, 1);
    if (pHeader != nullptr)
    {
        pHeader->Serialize(rOut);
    }
}

// The value of the top Via's branch parameter, empty when there is none.
CString TopViaBranch(const CHeaderList& rList)
{
    QvResult res = resS_OK;
    const CSipHeader* pVia = rList.Get(eHDR_VIA, &res, 1);
    const CToken* ptokBranch = pVia != nullptr ? pVia->GetParam("branch", nullptr) : nullptr;
    return ptokBranch != nullptr ? CString(*ptokBranch) : CString();
}

uint32_t HashBlob(const CBlob& rBlob)
{
    return rBlob.GetSize() != 0
               ? CSipTransportTools::Hash(reinterpret_cast<const char*>(rBlob.GetData()), rBlob.GetSize())
               : 0;
}

// Each part goes in with its length, so two different sets of parts never hash alike.
void MacPart(CSha1Mac& rMac, const unsigned char* puData, unsigned int uSize)
{
    const uint8_t auLength[4] = {static_cast<uint8_t>(uSize >> 24), static_cast<uint8_t>(uSize >> 16),
                                 static_cast<uint8_t>(uSize >> 8), static_cast<uint8_t>(uSize)};
    rMac.Update(auLength, sizeof(auLength));
    if (uSize != 0)
    {
        rMac.Update(puData, uSize);
    }
}
}  // namespace

// ---- Process-wide settings ----

QvResult CSipPacket::InitializeCSipPacket()
{
    if (ms_pmutexEntityId != nullptr)
    {
        QvTrace2(0, &g_stSipStackSipParserCSipPacket, "CSipPacket(static)::InitializeCSipPacket-already initialized");
        return resFE_INVALID_STATE;
    }
    // The To tag secret: without it tags could be predicted, so the module does not start.
    const QvResult res = CSecurePrngTarvoFw::Generate(uTO_TAG_SECRET_SIZE, ms_auToTagSecret);
    if (QV_FAILED(res))
    {
        return res;
    }
    QvTraceRegisterNode(&g_stSipStackSipParser, &g_stSipStackSipParserCSipPacket, "CSipPacket");
    ms_pmutexEntityId = new (std::nothrow) CMutex();
    if (ms_pmutexEntityId == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    ms_bsHeaders = uUSER_AGENT_IN_REQUEST | uSERVER_IN_RESPONSE;
    ms_pUserAgentId = nullptr;
    ms_pServerId = nullptr;
    ms_uMaxForwards = 70;
    return resS_OK;
}

void CSipPacket::FinalizeCSipPacket()
{
    delete ms_pUserAgentId;
    ms_pUserAgentId = nullptr;
    delete ms_pServerId;
    ms_pServerId = nullptr;
    delete ms_pmutexEntityId;
    ms_pmutexEntityId = nullptr;
    memset(ms_auToTagSecret, 0, sizeof(ms_auToTagSecret));
    QvTraceUnregisterNode(&g_stSipStackSipParser, &g_stSipStackSipParserCSipPacket);
}

void CSipPacket::SetEntityId(const CString& rstrUserAgentId, const CString& rstrServerId)
{
    CScopedLock lock(SettingsMutex());
    delete ms_pUserAgentId;
    ms_pUserAgentId =
        rstrUserAgentId.IsEmpty() ? nullptr : new (std::nothrow) CToken(CToken::eCS_SIP_HEADER, rstrUserAgentId);
    delete ms_pServerId;
    ms_pServerId = rstrServerId.IsEmpty() ? nullptr : new (std::nothrow) CToken(CToken::eCS_SIP_HEADER, rstrServerId);
}

void CSipPacket::AddUserAgentToRequests(bool bAdd)
{
    CScopedLock lock(SettingsMutex());
    ms_bsHeaders = bAdd ? (ms_bsHeaders | uUSER_AGENT_IN_REQUEST) : (ms_bsHeaders & ~uUSER_AGENT_IN_REQUEST);
}

void CSipPacket::AddServerToResponses(bool bAdd)
{
    CScopedLock lock(SettingsMutex());
    ms_bsHeaders = bAdd ? (ms_bsHeaders | uSERVER_IN_RESPONSE) : (ms_bsHeaders & ~uSERVER_IN_RESPONSE);
}

void CSipPacket::SetMaxForwards(unsigned int uMaxForwards)
{
    CScopedLock lock(SettingsMutex());
    ms_uMaxForwards = uMaxForwards;
}

// ---- Construction ----

CSipPacket::CSipPacket()
    : m_eTransport(static_cast<ESipTransport>(0)),
      m_bAuthenticatedConnection(false),
      m_bNewConnectionAllowed(true),
      m_nMaxSize(-1),
      m_bStatisticsCounted(false),
      m_uRefCount(1),
      m_uDestinationId(0)
{
}

CSipHeader* CSipPacket::NewIdentityHeader(ESipHeaderType eType, const CHeaderList* pGiven, uint8_t uBit,
                                          const CToken* ptokIdentity)
{
    unsigned int uIndex = 0;
    if ((ms_bsHeaders & uBit) == 0 || ptokIdentity == nullptr ||
        (pGiven != nullptr && QV_SUCCEEDED(pGiven->FindTypeIndex(eType, uIndex))))
    {
        return nullptr;
    }
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
    if (pHeader == nullptr)
    {
        return nullptr;
    }
    pHeader->GetTokenForm().m_tok1 = *ptokIdentity;
    return pHeader;
}

CSipPacket::CSipPacket(const CString& rstrMethod, CHeaderList* pHeaders, CSipMessageBody* pBody) : CSipPacket()
{
    SetRequestLine(new (std::nothrow) CRequestLine(rstrMethod));
    CSipHeader* pUserAgent = nullptr;
    unsigned int uMaxForwards = 70;
    {
        CScopedLock lock(SettingsMutex());
        pUserAgent = NewIdentityHeader(eHDR_USER_AGENT, pHeaders, uUSER_AGENT_IN_REQUEST, ms_pUserAgentId);
        uMaxForwards = ms_uMaxForwards;
    }
    if (pUserAgent != nullptr)
    {
        GetHeaderList().Insert(pUserAgent, CHeaderList::eINSERT_AFTER, false);
    }
    if (pHeaders != nullptr)
    {
        GetHeaderList().Append(pHeaders);
    }
    // Refused (and deleted) when the caller's headers brought a Max-Forwards: theirs wins.
    CSipHeader* pMaxForwards = new (std::nothrow) CSipHeader(eHDR_MAX_FORWARDS);
    if (pMaxForwards != nullptr)
    {
        pMaxForwards->GetTokenForm().m_tok1 = uMaxForwards;
        GetHeaderList().Insert(pMaxForwards, CHeaderList::eINSERT_AFTER, false);
    }
    SetSipMessageBody(pBody);
}

void CSipPacket::CopyHeaderChain(const CSipPacket& rRequest, ESipHeaderType eType, unsigned int uParseCount)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rRequest.GetHeaderList().Get(eType, &res, uParseCount);
    if (pHeader != nullptr)
    {
        GetHeaderList().Insert(new (std::nothrow) CSipHeader(*pHeader), CHeaderList::eINSERT_AFTER, false);
    }
}

CSipPacket::CSipPacket(const CSipPacket& rRequest, unsigned int uCode, const char* szReason,
                       ERecordRouteProcessing eRecordRoute, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                       bool bResetTopViaRaw)
    : CSipPacket()
{
    m_bNewConnectionAllowed = false;
    CSipStatusLine* pStatusLine = new (std::nothrow) CSipStatusLine();
    if (pStatusLine != nullptr)
    {
        pStatusLine->Set(static_cast<uint16_t>(uCode), CString(szReason));
    }
    SetStatusLine(pStatusLine);

    CopyHeaderChain(rRequest, eHDR_FROM, 1);
    CopyHeaderChain(rRequest, eHDR_TO, 1);
    CopyHeaderChain(rRequest, eHDR_CALL_ID, 1);
    CopyHeaderChain(rRequest, eHDR_CSEQ, 1);
    // Only the top Via is read (it says where the response goes); the others go back as they came,
    // so a request of hundreds of Vias costs no parse and no parameter list per Via.
    CopyHeaderChain(rRequest, eHDR_VIA, 1);
    if (bResetTopViaRaw)
    {
        QvResult res = resS_OK;
        CSipHeader* pVia = GetHeaderList().Get(eHDR_VIA, &res, 1);
        // Only a Via that holds its parsed value can be written without its received text.
        if (pVia != nullptr && pVia->IsParsedDataAvailable())
        {
            // Clearing the received text cannot fail.
            static_cast<void>(pVia->SetRawHeader(nullptr));
        }
    }
    if (uCode == 100)
    {
        CopyHeaderChain(rRequest, eHDR_TIMESTAMP, 0);
    }
    else
    {
        InsertToTag();
    }
    if (eRecordRoute == eCOPY_RECORD_ROUTE)
    {
        CopyHeaderChain(rRequest, eHDR_RECORD_ROUTE, 0);
    }
    CSipHeader* pServer = nullptr;
    {
        CScopedLock lock(SettingsMutex());
        pServer = NewIdentityHeader(eHDR_SERVER, pExtraHeaders, uSERVER_IN_RESPONSE, ms_pServerId);
    }
    if (pServer != nullptr)
    {
        GetHeaderList().Insert(pServer, CHeaderList::eINSERT_AFTER, false);
    }
    if (pExtraHeaders != nullptr)
    {
        GetHeaderList().Append(pExtraHeaders);
    }
    SetSipMessageBody(pBody);
    SetResponseAddress(rRequest);
}

namespace
{
bool IsMulticast(const CSocketAddr& rAddress)
{
    uint8_t auBytes[16] = {};
    unsigned uLength = 0;
    if (QV_FAILED(rAddress.GetAddress(sizeof(auBytes), auBytes, &uLength)) || uLength == 0)
    {
        return false;
    }
    return rAddress.GetFamily() == CSocketAddr::eINET ? (auBytes[0] & 0xF0) == 0xE0 : auBytes[0] == 0xFF;
}
}  // namespace

void CSipPacket::SetResponseAddress(const CSipPacket& rRequest)
{
    m_peerAddr = rRequest.m_peerAddr;
    if (rRequest.m_eTransport == eUDP)
    {
        QvResult res = resS_OK;
        const CSipHeader* pVia = rRequest.GetHeaderList().Get(eHDR_VIA, &res, 1);
        if (pVia != nullptr && pVia->IsParsedDataAvailable())
        {
            // A unicast maddr would let a request's sender aim our responses at a third party:
            // only a multicast group is followed, otherwise the real source is answered.
            const CToken* ptokMaddr = pVia->GetParam("maddr", nullptr);
            if (ptokMaddr != nullptr && !ptokMaddr->IsEmpty())
            {
                CSocketAddr maddr(m_peerAddr);
                if (QV_SUCCEEDED(maddr.SetAddress(ptokMaddr->CStr(), 0)) && IsMulticast(maddr))
                {
                    m_peerAddr = maddr;
                }
            }
            uint16_t uPort = pVia->GetTokenForm().m_hostPort.GetPort();
            if (uPort == 0)
            {
                uPort = uSIP_DEFAULT_PORT;
            }
            // A client behind a NAT asked with rport to be answered at its source port.
            const CToken* ptokRport = pVia->GetParam("rport", nullptr);
            uint16_t uRport = 0;
            if (ptokRport != nullptr && QV_SUCCEEDED(ptokRport->GetUint16(uRport)) && uRport != 0)
            {
                uPort = uRport;
            }
            m_peerAddr.SetPort(uPort);
        }
    }
    m_localAddr = rRequest.m_localAddr;
    m_eTransport = rRequest.m_eTransport;
    m_bAuthenticatedConnection = rRequest.m_bAuthenticatedConnection;
}

CSipPacket::~CSipPacket() = default;

unsigned int CSipPacket::AddRef() const
{
    return m_uRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned int CSipPacket::Release() const
{
    // Release and acquire: the last holder sees every change of the others before deleting.
    const unsigned int uRemaining = m_uRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (uRemaining == 0)
    {
        // What the message's parse made in its block goes back to it in one step.
        CBatchedBlockReleases batch;
        delete const_cast<CSipPacket*>(this);
    }
    return uRemaining;
}

// ---- Hash and To tag ----

uint32_t CSipPacket::Hash() const
{
    const CHeaderList& rList = GetHeaderList();
    uint32_t uHash = 0;
    const ESipHeaderType aeTypes[] = {eHDR_FROM, eHDR_TO, eHDR_CALL_ID};
    for (ESipHeaderType eType : aeTypes)
    {
        CBlob value;
        SerializeFirst(rList, eType, value);
        uHash += HashBlob(value);
    }
    const CString strBranch = TopViaBranch(rList);
    uHash += CSipTransportTools::Hash(strBranch.CStr(), strBranch.GetSize());
    return uHash;
}

void CSipPacket::InsertToTag()
{
    QvResult res = resS_OK;
    CSipHeader* pTo = GetHeaderList().Get(eHDR_TO, &res, 0);
    if (pTo == nullptr || QV_FAILED(res) || pTo->GetParam("tag", nullptr) != nullptr)
    {
        return;
    }
    // The same values as Hash() covers, keyed by the process's secret: a retransmitted request
    // gives the same tag, and nobody can predict the tag of another dialog.
    CSha1Mac mac;
    uint8_t auMac[20] = {};
    bool bMacOk = QV_SUCCEEDED(mac.Begin(ms_auToTagSecret, sizeof(ms_auToTagSecret), CHMac::eHMAC_SHA1));
    const ESipHeaderType aeTypes[] = {eHDR_FROM, eHDR_TO, eHDR_CALL_ID};
    for (ESipHeaderType eType : aeTypes)
    {
        CBlob value;
        SerializeFirst(GetHeaderList(), eType, value);
        MacPart(mac, value.GetData(), value.GetSize());
    }
    const CString strBranch = TopViaBranch(GetHeaderList());
    MacPart(mac, reinterpret_cast<const unsigned char*>(strBranch.CStr()), strBranch.GetSize());
    bMacOk = bMacOk && QV_SUCCEEDED(mac.End(auMac));
    if (!bMacOk)
    {
        // No keyed hash: a fresh random tag is still unguessable (it only loses the repetition).
        CSecurePrngTarvoFw::Generate(sizeof(auMac), auMac);
    }
    unsigned long long uTag = 0;
    for (unsigned int i = 0; i < 8; ++i)
    {
        uTag = (uTag << 8) | auMac[i];
    }
    char szTag[24];
    snprintf(szTag, sizeof(szTag), "%llu", uTag);
    QvTrace4(0, &g_stSipStackSipParserCSipPacket, "CSipPacket(%p)::InsertToTag-Appending missing To header tag %s.",
             static_cast<void*>(this), szTag);
    res = pTo->SetParam("tag", CString(szTag));
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSipStackSipParserCSipPacket, "CSipPacket(%p)::InsertToTag-Tag not set (%x).",
                 static_cast<void*>(this), res);
    }
    // Clearing the received text cannot fail.
    static_cast<void>(pTo->SetRawHeader(nullptr));
}
