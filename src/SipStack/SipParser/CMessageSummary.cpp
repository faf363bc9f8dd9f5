#include "SipStack/SipParser/CMessageSummary.h"

#include <new>

#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipParser/SipParserInternal.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
const char* const s_aszMESSAGE_CLASSES[] = {"voice-message",      "fax-message",  "pager-message",
                                            "multimedia-message", "text-message", "none"};

bool IsCrLf(const char* pc)
{
    return pc[0] == '\r' && pc[1] == '\n';
}

// Reads a header-set token (and the white space after it) that a ":" follows.
bool ReadName(const char*& rpcPos, CToken& rtokName)
{
    return rtokName.Parse(rpcPos) == resS_SIPPARSER_DATA_FOLLOWS && *rpcPos == ':';
}

bool IsMessageClass(const CToken& rtok)
{
    for (const char* pszClass : s_aszMESSAGE_CLASSES)
    {
        if (rtok == pszClass)
        {
            return true;
        }
    }
    return false;
}

using SipParserInternal::EndResult;
}  // namespace

bool CMessageSummary::SSummaryLine::operator==(const SSummaryLine& rOther) const
{
    return m_strMessageClass == rOther.m_strMessageClass && m_uNewMessages == rOther.m_uNewMessages &&
           m_uOldMessages == rOther.m_uOldMessages && m_uUrgentNewMessages == rOther.m_uUrgentNewMessages &&
           m_uUrgentOldMessages == rOther.m_uUrgentOldMessages;
}

CMessageSummary::CMessageSummary() : m_bMessagesWaiting(false), m_pMessageAccount(nullptr)
{
}

CMessageSummary::CMessageSummary(const CMessageSummary& rOther) : CMessageSummary()
{
    *this = rOther;
}

CMessageSummary& CMessageSummary::operator=(const CMessageSummary& rOther)
{
    if (this != &rOther)
    {
        Reset();
        m_bMessagesWaiting = rOther.m_bMessagesWaiting;
        if (rOther.m_pMessageAccount != nullptr)
        {
            m_pMessageAccount = rOther.m_pMessageAccount->GenerateCopy();
        }
        m_vlstSummaryLines = rOther.m_vlstSummaryLines;
        m_headers = rOther.m_headers;
    }
    return *this;
}

CMessageSummary::~CMessageSummary()
{
    Reset();
}

void CMessageSummary::Reset()
{
    m_bMessagesWaiting = false;
    delete m_pMessageAccount;
    m_pMessageAccount = nullptr;
    m_vlstSummaryLines.EraseAll();
    m_headers.Reset();
}

QvResult CMessageSummary::Parse(const char*& rpcPos)
{
    Reset();
    const char* const pcStart = rpcPos;
    const char* pc = rpcPos;
    CToken tok(CToken::eCS_SIP_HEADER, "");
    QvResult res = resS_OK;
    if (!ReadName(pc, tok) || tok != "Messages-Waiting" ||
        CStringHelper::SkipToData(pc, ':') != resS_SIPPARSER_DATA_FOLLOWS || QV_FAILED(tok.Parse(pc)) || !IsCrLf(pc))
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else
    {
        m_bMessagesWaiting = tok == "yes";
        pc += 2;
        res = TryToParseMsgAccount(pc);
        if (QV_SUCCEEDED(res) && *pc != '\0')
        {
            res = TryToParseSummaryLines(pc);
        }
        if (QV_SUCCEEDED(res) && *pc != '\0')
        {
            res = TryToParseHeaders(pc);
        }
    }
    if (QV_FAILED(res))
    {
        Reset();
        rpcPos = pcStart;
        return resFE_INVALID_ARGUMENT;
    }
    rpcPos = pc;
    return EndResult(rpcPos);
}

QvResult CMessageSummary::TryToParseMsgAccount(const char*& rpcPos)
{
    const char* pc = rpcPos;
    CToken tokName(CToken::eCS_SIP_HEADER, "");
    if (!ReadName(pc, tokName) || tokName != "Message-Account" ||
        CStringHelper::SkipToData(pc, ':') != resS_SIPPARSER_DATA_FOLLOWS)
    {
        return resSW_SIPPARSER_OPTIONAL_ABSENT;
    }
    IUri* pUri = nullptr;
    if (QV_FAILED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)))
    {
        return resFE_INVALID_ARGUMENT;
    }
    CStringHelper::SkipLWS(pc);
    if (!IsCrLf(pc))
    {
        delete pUri;
        return resFE_INVALID_ARGUMENT;
    }
    m_pMessageAccount = pUri;
    rpcPos = pc + 2;
    return resS_OK;
}

QvResult CMessageSummary::ParseNumberPair(const char*& rpcPos, unsigned int& ruFirst, unsigned int& ruSecond)
{
    CToken tok(CToken::eCS_SIP_HEADER, "");
    if (tok.Parse(rpcPos) != resS_SIPPARSER_DATA_FOLLOWS || QV_FAILED(tok.GetUint32(ruFirst)) ||
        CStringHelper::SkipToData(rpcPos, '/') != resS_SIPPARSER_DATA_FOLLOWS ||
        tok.Parse(rpcPos) != resS_SIPPARSER_DATA_FOLLOWS || QV_FAILED(tok.GetUint32(ruSecond)))
    {
        return resFE_INVALID_ARGUMENT;
    }
    return resS_SIPPARSER_DATA_FOLLOWS;
}

QvResult CMessageSummary::TryToParseSummaryLines(const char*& rpcPos)
{
    while (*rpcPos != '\0')
    {
        const char* pc = rpcPos;
        CToken tokClass(CToken::eCS_SIP_HEADER, "");
        if (!ReadName(pc, tokClass))
        {
            // Not a summary line: the section ends at its start.
            return resS_OK;
        }
        SSummaryLine stLine;
        if (!IsMessageClass(tokClass) || CStringHelper::SkipToData(pc, ':') != resS_SIPPARSER_DATA_FOLLOWS ||
            QV_FAILED(ParseNumberPair(pc, stLine.m_uNewMessages, stLine.m_uOldMessages)))
        {
            return resFE_INVALID_ARGUMENT;
        }
        if (*pc == '(')
        {
            if (CStringHelper::SkipToData(pc, '(') != resS_SIPPARSER_DATA_FOLLOWS ||
                QV_FAILED(ParseNumberPair(pc, stLine.m_uUrgentNewMessages, stLine.m_uUrgentOldMessages)) ||
                QV_FAILED(CStringHelper::SkipToData(pc, ')')))
            {
                return resFE_INVALID_ARGUMENT;
            }
        }
        if (!IsCrLf(pc))
        {
            return resFE_INVALID_ARGUMENT;
        }
        stLine.m_strMessageClass = tokClass;
        if (QV_FAILED(m_vlstSummaryLines.Append(stLine)))
        {
            return resFE_INVALID_ARGUMENT;
        }
        rpcPos = pc + 2;
    }
    return resS_OK;
}

QvResult CMessageSummary::TryToParseHeaders(const char*& rpcPos)
{
    const char* pc = rpcPos;
    while (IsCrLf(pc))
    {
        pc += 2;
        while (*pc != '\0' && *pc != '\r')
        {
            CRawHeader* pRaw = new (std::nothrow) CRawHeader();
            if (pRaw == nullptr)
            {
                return resFE_OUT_OF_MEMORY;
            }
            QvResult res = pRaw->AppendRawData(pc);
            if (res == resSW_SIPPARSER_MORE_DATA_NEEDED && *pc == '\0' && pRaw->HasLineTerminator())
            {
                // The body ends after this line: no continuation line can follow.
                pRaw->GetValue().Erase(pRaw->GetValue().GetSize() - 2, 2);
                res = pRaw->Commit();
            }
            if (res != resS_SIPPARSER_HEADER_LINE_COMPLETE)
            {
                delete pRaw;
                return resFE_INVALID_ARGUMENT;
            }
            const ESipHeaderType eType = QvConvertSipHeader(pRaw->GetName());
            CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
            if (pHeader == nullptr)
            {
                delete pRaw;
                return resFE_OUT_OF_MEMORY;
            }
            pHeader->SetExtensionName(pRaw->GetName());
            res = pHeader->SetRawHeader(pRaw);
            if (QV_FAILED(res))
            {
                delete pHeader;
                return res;
            }
            m_headers.Insert(pHeader, CHeaderList::eINSERT_AFTER, false);
        }
    }
    rpcPos = pc;
    return resS_OK;
}
