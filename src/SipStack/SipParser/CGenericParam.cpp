#include "SipStack/SipParser/CGenericParam.h"

#include <stdint.h>
#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CQuotedString.h"
#include "SipStack/SipParser/CSharedWords.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
// Names and values that stand in the parameters of nearly every message. A parsed one spelled
// exactly so shares a record kept for the program's life (copy on write keeps that safe)
// instead of copying its text.
constexpr const char* s_apszWORDS[] = {
    "tag",     "branch",        "rport",  "received", "transport", "lr",        "expires", "q",   "maddr",
    "ttl",     "user",          "method", "ob",       "reg-id",    "refresher", "uac",     "uas", "udp",
    "tcp",     "tls",           "ws",     "wss",      "sctp",      "phone",     "ip",      "gr",  "comp",
    "sigcomp", "+sip.instance", "0",      "1",        "purpose",   "handling",  "duration"};

constexpr unsigned int uWORD_COUNT = sizeof(s_apszWORDS) / sizeof(s_apszWORDS[0]);
constexpr unsigned int uWORD_BUCKETS = 128;

// By length, first and last byte: a lookup compares one word at most. These factors give every
// word above a place of its own, and cost two address computations.
[[gnu::always_inline]] constexpr unsigned int WordBucket(const char* pc, size_t uLength)
{
    return (static_cast<unsigned int>(uLength) + static_cast<unsigned char>(pc[0]) * 5u +
            static_cast<unsigned char>(pc[uLength - 1]) * 4u) &
           (uWORD_BUCKETS - 1);
}

// Placed when the program is built: a lookup reads no pointer made at start-up.
constexpr SSharedWordPlaces<uWORD_BUCKETS> s_stBuckets = PlaceSharedWords<uWORD_BUCKETS>(s_apszWORDS, WordBucket);
static_assert(s_stBuckets.bAllPlaced, "every word is shorter than 16 bytes and has a place of its own");

SSharedWord s_aWords[uWORD_COUNT + 1];

const bool s_bWordsMade = MakeSharedWords(s_apszWORDS, uWORD_COUNT, s_aWords);

[[gnu::always_inline]] inline const CString* FindWord(const char* pc, size_t uLength)
{
    return FindSharedWord(s_aWords, s_stBuckets.au, WordBucket, pc, uLength);
}

// A parameter's name or unquoted value, as the token's own parse reads it (the same text, the
// same results), in one scan of its set; escapes go through that parse. The token is empty (just
// made or reset), so no text of its own can overlap the parsed one: it is assigned directly. The
// set's table and whether it has escapes are read once for a whole list; header parameters step
// over the white space after the word.
template <bool bHEADER>
[[gnu::always_inline]] inline QvResult ParseWord(CToken& rtok, const bool* pabSet, bool bEscaped, const char*& rpcPos)
{
    const char* const pcStart = rpcPos;
    const char* pc = CStringHelper::SkipPassing(pcStart, [pabSet](unsigned char uc) { return pabSet[uc]; });
    // The stop byte is read again below rather than carried out of the scan, which would cost
    // a register copy for every byte scanned.
    asm("" : "+r"(pc));
    if (bEscaped && (*pc == '%' || pabSet[static_cast<unsigned char>('%')]))
    {
        return rtok.Parse(rpcPos);
    }
    const size_t uLength = static_cast<size_t>(pc - pcStart);
    const CString* const pstrWord = FindWord(pcStart, uLength);
    if (pstrWord != nullptr)
    {
        static_cast<CString&>(rtok) = *pstrWord;
    }
    else
    {
        const QvResult res = uLength == 0
                                 ? resFE_SIPPARSER_EMPTY_TOKEN
                                 : (uLength > 0xFFFFu ? resFE_INVALID_ARGUMENT
                                                      : rtok.Assign(pcStart, static_cast<unsigned int>(uLength)));
        if (QV_FAILED(res))
        {
            rtok = "";
            return res;
        }
    }
    rpcPos = pc;
    if (bHEADER)
    {
        return CStringHelper::SkipLWS(rpcPos);
    }
    return *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
}

// Parse(rpcPos, pcEnd) on a parameter as Reset leaves it (its tokens empty), of a header's set
// (bHEADER) or a URI's.
template <bool bHEADER>
[[gnu::always_inline]] inline QvResult ParseParam(CGenericParam& rParam, const bool* pabSet, bool bEscaped,
                                                  const char*& rpcPos, const char* pcEnd)
{
    QvResult res = ParseWord<bHEADER>(rParam.GetName(), pabSet, bEscaped, rpcPos);
    if (QV_FAILED(res))
    {
        rParam.Reset();
        return resFE_UNEXPECTED;
    }
    if (res == resS_OK || *rpcPos != '=')
    {
        return res;
    }
    ++rpcPos;
    const char* const pcAfterEquals = rpcPos;
    if (bHEADER)
    {
        res = CStringHelper::SkipLWS(rpcPos);
    }
    else
    {
        res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
    }
    if (res == resS_OK)
    {
        res = resFE_UNEXPECTED;
    }
    else if (bHEADER && *rpcPos == '"')
    {
        // The value keeps its quotes: it is the quoted text as written, taken in one copy.
        const char* const pcClose = CQuotedString::FindClosingQuote(rpcPos, pcEnd);
        if (pcClose != nullptr &&
            QV_SUCCEEDED(rParam.GetValue().Assign(rpcPos, static_cast<unsigned int>(pcClose + 1 - rpcPos))))
        {
            rpcPos = pcClose + 1;
            res = CStringHelper::SkipLWS(rpcPos);
        }
        else
        {
            res = resFE_INVALID_ARGUMENT;
        }
    }
    else
    {
        res = ParseWord<bHEADER>(rParam.GetValue(), pabSet, bEscaped, rpcPos);
        if (QV_FAILED(res))
        {
            res = resFE_UNEXPECTED;
        }
    }
    if (QV_FAILED(res))
    {
        rpcPos = pcAfterEquals;
        rParam.Reset();
    }
    return res;
}

CToken::ECharSet CheckedSet(CGenericParam::ECharSet eCharSet)
{
    QvAssert(eCharSet == CGenericParam::eCS_SIP_HEADER || eCharSet == CGenericParam::eCS_SIPURI_PARAM ||
             eCharSet == CGenericParam::eCS_TELURI_PARAM);
    return static_cast<CToken::ECharSet>(eCharSet);
}
}  // namespace

CGenericParam::CGenericParam(ECharSet eCharSet, const CString& rstrName, const CString& rstrValue)
    : m_tokName(CheckedSet(eCharSet), rstrName), m_tokValue(static_cast<CToken::ECharSet>(eCharSet), rstrValue)
{
}

CGenericParam::CGenericParam(const CGenericParam& rOther) : m_tokName(rOther.m_tokName), m_tokValue(rOther.m_tokValue)
{
}

CGenericParam& CGenericParam::operator=(const CGenericParam& rOther)
{
    if (this != &rOther)
    {
        m_tokName = static_cast<const CString&>(rOther.m_tokName);
        m_tokValue = static_cast<const CString&>(rOther.m_tokValue);
    }
    return *this;
}

bool CGenericParam::operator==(const CGenericParam& rOther) const
{
    if (this == &rOther)
    {
        return true;
    }
    return m_tokName == rOther.m_tokName && m_tokValue == rOther.m_tokValue;
}

void CGenericParam::Reset()
{
    m_tokName = "";
    m_tokValue = "";
}

QvResult CGenericParam::Parse(const char*& rpcPos)
{
    if (rpcPos == nullptr)
    {
        Reset();
        return resFE_INVALID_ARGUMENT;
    }
    return Parse(rpcPos, rpcPos + strlen(rpcPos));
}

QvResult CGenericParam::Parse(const char*& rpcPos, const char* pcEnd)
{
    Reset();
    if (rpcPos == nullptr)
    {
        return resFE_UNEXPECTED;
    }
    const CToken::ECharSet eCharSet = GetCharSet();
    const bool* const pabSet = CToken::ms_astTokenData[eCharSet].pabCharSet;
    if (IsHeaderParam())
    {
        return ParseParam<true>(*this, pabSet, CToken::IsEscaped(eCharSet), rpcPos, pcEnd);
    }
    return ParseParam<false>(*this, pabSet, CToken::IsEscaped(eCharSet), rpcPos, pcEnd);
}

void CGenericParam::Serialize(CBlob& rBlob) const
{
    if (m_tokName.GetSize() == 0)
    {
        return;
    }
    m_tokName.Serialize(rBlob);
    if (m_tokValue.GetSize() != 0)
    {
        CStringHelper::AppendText(rBlob, "=", 1);
        m_tokValue.Serialize(rBlob);
    }
}

bool CGenericParam::ViaBranchStartsWithMagicCookie() const
{
    return m_tokValue.GetSize() > 7 && CToken::IsEqualNoCase(m_tokValue.CStr(), 7, "z9hG4bK", 7);
}

// Inline: both kinds in the one function that chooses between them.
template <bool bHEADER>
[[gnu::always_inline]] inline QvResult CGenParamList::ParseIn(CGenericParam::ECharSet eCharSet, const char*& rpcPos,
                                                              const char* pcEnd, EStartWithSeparator eStart,
                                                              char cSeparator)
{
    // One set for the whole list: its table and its escape rule are read once (header parameters
    // have no escapes).
    const CToken::ECharSet eTokenSet = static_cast<CToken::ECharSet>(eCharSet);
    const bool* const pabSet = CToken::ms_astTokenData[eTokenSet].pabCharSet;
    const bool bEscaped = !bHEADER && CToken::IsEscaped(eTokenSet);
    QvResult res = resS_SIPPARSER_DATA_FOLLOWS;
    while (true)
    {
        if (*rpcPos == cSeparator)
        {
            // Runs of separators are skipped (";;a=1" holds one parameter).
            while (res == resS_SIPPARSER_DATA_FOLLOWS && *rpcPos == cSeparator)
            {
                ++rpcPos;
                if (bHEADER)
                {
                    res = CStringHelper::SkipLWS(rpcPos);
                }
                else
                {
                    res = *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
                }
            }
            if (res != resS_SIPPARSER_DATA_FOLLOWS)
            {
                break;
            }
        }
        else if (!IsEmpty())
        {
            return res;
        }
        else if (eStart != eNO_SEPARATOR_FIRST)
        {
            return resFE_UNEXPECTED;
        }
        CGenericParam* pParam = new (m_pBlock) CGenericParam(eCharSet);
        if (pParam == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        res = ParseParam<bHEADER>(*pParam, pabSet, bEscaped, rpcPos, pcEnd);
        if ((res & 0xC0000000u) != 0 || QV_FAILED(m_vecpParam.Append(pParam)))
        {
            delete pParam;
        }
        if (res != resS_SIPPARSER_DATA_FOLLOWS)
        {
            break;
        }
    }
    if (IsEmpty())
    {
        return resFE_UNEXPECTED;
    }
    return res;
}

// Here rather than with the rest of the list: beside the parameter's parse, which it takes in.
QvResult CGenParamList::Parse(CGenericParam::ECharSet eCharSet, const char*& rpcPos, const char* pcEnd,
                              EStartWithSeparator eStart, char cSeparator)
{
    Reset();
    if (eCharSet == CGenericParam::eCS_SIP_HEADER)
    {
        return ParseIn<true>(eCharSet, rpcPos, pcEnd, eStart, cSeparator);
    }
    return ParseIn<false>(eCharSet, rpcPos, pcEnd, eStart, cSeparator);
}
