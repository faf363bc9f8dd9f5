#include "SipStack/SipParser/CToken.h"

#include <stdio.h>
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CSharedWords.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipParserInternal.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
constexpr bool IsAlnumCode(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool IsListed(int c, const char* pszList)
{
    for (; *pszList != '\0'; ++pszList)
    {
        if (*pszList == c)
        {
            return true;
        }
    }
    return false;
}

constexpr bool InitSipHeader(int c)
{
    return IsAlnumCode(c) || IsListed(c, "!%'*+-._~`");
}
constexpr bool InitSipUriUser(int c)
{
    return IsAlnumCode(c) || IsListed(c, "!$&'()*+,-./;=?_~");
}
constexpr bool InitSipUriPassword(int c)
{
    return IsAlnumCode(c) || IsListed(c, "!$&'()*+,-.=_~");
}
constexpr bool InitSipUriParam(int c)
{
    return IsAlnumCode(c) || IsListed(c, "!$&'()*+-./:[]_~");
}
constexpr bool InitSipUriHeader(int c)
{
    return IsAlnumCode(c) || IsListed(c, "!$'()*+-./:?[]_~");
}
constexpr bool InitTelSubscriber(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || IsListed(c, "#()*+-.");
}
constexpr bool InitSipHeaderParam(int c)
{
    return InitSipHeader(c) || IsListed(c, ":[]");
}

using SipParserInternal::ToLowerAscii;

// Three-way comparison of two byte ranges, bytes compared as unsigned values.
int CompareBytes(const char* pcA, unsigned int uA, const char* pcB, unsigned int uB, bool bCaseSensitive)
{
    const unsigned int uCommon = uA < uB ? uA : uB;
    for (unsigned int i = 0; i < uCommon; ++i)
    {
        unsigned int a = static_cast<unsigned char>(pcA[i]);
        unsigned int b = static_cast<unsigned char>(pcB[i]);
        if (!bCaseSensitive)
        {
            a = ToLowerAscii(static_cast<unsigned char>(a));
            b = ToLowerAscii(static_cast<unsigned char>(b));
        }
        if (a != b)
        {
            return a < b ? -1 : 1;
        }
    }
    if (uA == uB)
    {
        return 0;
    }
    return uA < uB ? -1 : 1;
}

bool IsDigitRange(const char* pc, unsigned int uLength)
{
    if (uLength == 0)
    {
        return false;
    }
    for (unsigned int i = 0; i < uLength; ++i)
    {
        if (pc[i] < '0' || pc[i] > '9')
        {
            return false;
        }
    }
    return true;
}

// Text not longer than the maximum, and not greater character by character when as long.
bool IsRangeSmallerOrEqual(const char* pc, unsigned int uLength, const char* pszMaximum)
{
    if (pszMaximum == nullptr)
    {
        return false;
    }
    const size_t uMaxLength = strlen(pszMaximum);
    if (uLength != uMaxLength)
    {
        return uLength < uMaxLength;
    }
    return strncmp(pc, pszMaximum, uMaxLength) <= 0;
}
// Words that stand in nearly every message. A parsed token spelled exactly like one shares its
// record (copy on write keeps that safe) instead of allocating its own. Each word has a place of
// its own in the table below, so that a lookup compares one word: the build fails when a word
// added here takes the place of another.
constexpr const char* s_apszCOMMON_WORDS[] = {"SIP",         "2.0",       "UDP",       "TCP",
                                              "TLS",         "WS",        "WSS",       "INVITE",
                                              "ACK",         "BYE",       "CANCEL",    "OPTIONS",
                                              "REGISTER",    "PRACK",     "UPDATE",    "REFER",
                                              "NOTIFY",      "SUBSCRIBE", "MESSAGE",   "INFO",
                                              "PUBLISH",     "tag",       "branch",    "rport",
                                              "received",    "transport", "lr",        "expires",
                                              "q",           "maddr",     "ttl",       "user",
                                              "method",      "refresher", "uac",       "uas",
                                              "application", "sdp",       "udp",       "tcp",
                                              "tls",         "replaces",  "100rel",    "timer",
                                              "gruu",        "path",      "outbound",  "0",
                                              "1",           "70",        "3600",      "1800",
                                              "90",          "ob",        "reg-id",    "+sip.instance",
                                              "text",        "plain",     "multipart", "mixed",
                                              "alternative", "active",    "pending",   "terminated",
                                              "presence",    "dialog",    "reg",       "message-summary",
                                              "refer",       "handling",  "optional",  "session",
                                              "render",      "Digest",    "MD5",       "auth",
                                              "realm",       "nonce",     "uri",       "response",
                                              "algorithm",   "opaque",    "qop",       "nc",
                                              "cnonce",      "username",  "stale"};

constexpr unsigned int uCOMMON_WORD_COUNT = sizeof(s_apszCOMMON_WORDS) / sizeof(s_apszCOMMON_WORDS[0]);
constexpr unsigned int uBUCKETS = 512;

// Places by length, first and last byte; cheap to compute and, for these words, without two on
// one place.
[[gnu::always_inline]] constexpr unsigned int CommonWordBucket(const char* pc, size_t uLength)
{
    const unsigned int uFirst = static_cast<unsigned char>(pc[0]);
    const unsigned int uLast = static_cast<unsigned char>(pc[uLength - 1]);
    return (static_cast<unsigned int>(uLength) + uFirst * 152u + uLast * 4u) & (uBUCKETS - 1);
}

constexpr SSharedWordPlaces<uBUCKETS> s_stCommonBuckets =
    PlaceSharedWords<uBUCKETS>(s_apszCOMMON_WORDS, CommonWordBucket);
static_assert(s_stCommonBuckets.bAllPlaced, "every common word is shorter than 16 bytes and has a place of its own");

SSharedWord s_aCommonWords[uCOMMON_WORD_COUNT + 1];

const bool s_bCommonWordsMade = MakeSharedWords(s_apszCOMMON_WORDS, uCOMMON_WORD_COUNT, s_aCommonWords);

[[gnu::always_inline]] inline const CString* FindCommonWord(const char* pc, size_t uLength)
{
    return FindSharedWord(s_aCommonWords, s_stCommonBuckets.au, CommonWordBucket, pc, uLength);
}
}  // namespace

#define KV_T8(f, b) f(b), f(b + 1), f(b + 2), f(b + 3), f(b + 4), f(b + 5), f(b + 6), f(b + 7)
#define KV_T128(f)                                                                                                     \
    KV_T8(f, 0), KV_T8(f, 8), KV_T8(f, 16), KV_T8(f, 24), KV_T8(f, 32), KV_T8(f, 40), KV_T8(f, 48), KV_T8(f, 56),      \
        KV_T8(f, 64), KV_T8(f, 72), KV_T8(f, 80), KV_T8(f, 88), KV_T8(f, 96), KV_T8(f, 104), KV_T8(f, 112),            \
        KV_T8(f, 120)

bool CToken::ms_abCS_SIP_HEADER[256] = {KV_T128(InitSipHeader)};
bool CToken::ms_abCS_SIPURI_USER[256] = {KV_T128(InitSipUriUser)};
bool CToken::ms_abCS_SIPURI_PASSWORD[256] = {KV_T128(InitSipUriPassword)};
bool CToken::ms_abCS_SIPURI_PARAM[256] = {KV_T128(InitSipUriParam)};
bool CToken::ms_abCS_SIPURI_HEADER[256] = {KV_T128(InitSipUriHeader)};
bool CToken::ms_abCS_TELURI_TELEPHONE_SUBSCRIBER[256] = {KV_T128(InitTelSubscriber)};
bool CToken::ms_abCS_SIP_HEADER_PARAM[256] = {KV_T128(InitSipHeaderParam)};

namespace
{
// The header names' set as built, to tell whether it was changed.
const bool s_abBuiltInSipHeader[128] = {KV_T128(InitSipHeader)};
}  // namespace

#undef KV_T128
#undef KV_T8

namespace
{
// The first byte at or after pc that is not a member of the set (NUL never is).
[[gnu::always_inline]] inline const char* SkipMembers(const char* pc, const bool* pabSet)
{
    return CStringHelper::SkipPassing(pc, [pabSet](unsigned char uc) { return pabSet[uc]; });
}
}  // namespace

bool CToken::ms_bHeaderNameSetChanged = false;

// Rows 3 and 6 share one table: a change through either set changes both.
const CToken::STokenData CToken::ms_astTokenData[8] = {
    {CToken::ms_abCS_SIP_HEADER, 0, 0},      {CToken::ms_abCS_SIPURI_USER, 1, 1},
    {CToken::ms_abCS_SIPURI_PASSWORD, 1, 1}, {CToken::ms_abCS_SIPURI_PARAM, 0, 1},
    {CToken::ms_abCS_SIPURI_HEADER, 0, 1},   {CToken::ms_abCS_TELURI_TELEPHONE_SUBSCRIBER, 0, 0},
    {CToken::ms_abCS_SIPURI_PARAM, 0, 1},    {CToken::ms_abCS_SIP_HEADER_PARAM, 0, 0},
};

CToken::CToken(ECharSet eCharSet, const char* pcText, uint16_t uLength) : m_eCharSet(eCharSet)
{
    if (pcText != nullptr)
    {
        CStringHelper::AssignText(*this, pcText, uLength);
    }
}

CToken& CToken::operator=(unsigned int uValue)
{
    char szDigits[16];
    snprintf(szDigits, sizeof(szDigits), "%u", uValue);
    CString::operator=(szDigits);
    return *this;
}

CToken& CToken::operator=(unsigned long long uValue)
{
    char szDigits[24];
    snprintf(szDigits, sizeof(szDigits), "%llu", uValue);
    CString::operator=(szDigits);
    return *this;
}

bool CToken::IsEqualNoCase(const char* pcA, unsigned int uLengthA, const char* pcB, unsigned int uLengthB)
{
    if (uLengthA != uLengthB)
    {
        return false;
    }
    for (unsigned int i = 0; i < uLengthA; ++i)
    {
        if (ToLowerAscii(static_cast<unsigned char>(pcA[i])) != ToLowerAscii(static_cast<unsigned char>(pcB[i])))
        {
            return false;
        }
    }
    return true;
}

bool CToken::IsTextEqual(const char* pcText, unsigned int uLength) const
{
    return CompareBytes(CStr(), GetSize(), pcText, uLength, IsCaseSensitive(m_eCharSet)) == 0;
}

bool CToken::operator==(const char* pszText) const
{
    if (pszText == nullptr)
    {
        return false;
    }
    return IsTextEqual(pszText, static_cast<unsigned int>(strlen(pszText)));
}

bool CToken::operator==(const CString& rstrText) const
{
    return IsTextEqual(rstrText.CStr(), rstrText.GetSize());
}

bool CToken::operator==(const CToken& rOther) const
{
    if (this == &rOther)
    {
        return true;
    }
    if (m_eCharSet != rOther.m_eCharSet)
    {
        return false;
    }
    return IsTextEqual(rOther.CStr(), rOther.GetSize());
}

bool CToken::operator<(const CToken& rOther) const
{
    if (m_eCharSet != rOther.m_eCharSet)
    {
        return m_eCharSet < rOther.m_eCharSet;
    }
    return CompareBytes(CStr(), GetSize(), rOther.CStr(), rOther.GetSize(), IsCaseSensitive(m_eCharSet)) < 0;
}

const char* CToken::FindTokenEnd(const char* pcStart) const
{
    QvAssert(pcStart != nullptr);
    if (pcStart == nullptr)
    {
        return nullptr;
    }
    return SkipMembers(pcStart, ms_astTokenData[m_eCharSet].pabCharSet);
}

namespace
{
// The token at the cursor holds escapes (or the set takes "%" itself): first pass measures, second
// decodes, so the text is allocated once. Kept apart so that the plain case stays short.
[[gnu::noinline]] QvResult ParseEscaped(CToken& rtok, const bool* pabSet, const char*& rpcPos)
{
    rtok = "";
    const char* pc = rpcPos;
    unsigned int uDecoded = 0;
    while (true)
    {
        if (*pc == '%' && QvStringHelperIsEscaped(pc))
        {
            pc += 3;
        }
        else if (pabSet[static_cast<unsigned char>(*pc)])
        {
            ++pc;
        }
        else
        {
            break;
        }
        ++uDecoded;
    }
    if (uDecoded == 0)
    {
        return resFE_SIPPARSER_EMPTY_TOKEN;
    }
    if (uDecoded > 0xFFFFu)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uDecoded == static_cast<unsigned int>(pc - rpcPos))
    {
        // No escape after all: the text is taken as it stands, in one copy.
        const CString* pstrCommon = FindCommonWord(rpcPos, uDecoded);
        if (pstrCommon != nullptr)
        {
            static_cast<CString&>(rtok) = *pstrCommon;
        }
        else
        {
            const QvResult res = CStringHelper::AssignText(rtok, rpcPos, uDecoded);
            if (QV_FAILED(res))
            {
                return res;
            }
        }
        rpcPos = pc;
        return *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
    }
    QvResult res = rtok.ReserveCapacity(static_cast<uint16_t>(uDecoded));
    if (QV_FAILED(res))
    {
        return res;
    }
    char* pcOut = rtok.GetBuffer();
    const char* pcIn = rpcPos;
    for (unsigned int i = 0; i < uDecoded; ++i)
    {
        pcOut[i] = QvStringHelperIsEscaped(pcIn) ? CStringHelper::GetEscaped(pcIn) : *pcIn++;
    }
    rtok.Resize(uDecoded);
    rpcPos = pc;
    return *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
}
}  // namespace

namespace
{
// Header sets step over the white space after a token.
constexpr bool SkipsLwsAfter(CToken::ECharSet eCharSet)
{
    return eCharSet == CToken::eCS_SIP_HEADER || eCharSet == CToken::eCS_SIPHEADER_PARAM;
}

// After the text.
[[gnu::always_inline]] inline QvResult EndOfToken(bool bSkipLws, const char*& rpcPos)
{
    if (bSkipLws)
    {
        if (static_cast<unsigned char>(rpcPos[0]) > ' ')
        {
            return resS_SIPPARSER_DATA_FOLLOWS;
        }
        // One space before the next word ("1 INVITE", "UDP host") is the usual white space,
        // stepped over without the full rule.
        if (rpcPos[0] == ' ' && static_cast<unsigned char>(rpcPos[1]) > ' ')
        {
            ++rpcPos;
            return resS_SIPPARSER_DATA_FOLLOWS;
        }
        return CStringHelper::SkipLWS(rpcPos);
    }
    return *rpcPos == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
}

// A plain token that is no common word, or whose old record is counted: the steps that call out,
// kept apart so that a common word shared into a fresh token calls nothing.
[[gnu::noinline]] QvResult TakePlainToken(CToken& rtok, const CString* pstrCommon, const char*& rpcPos,
                                          const char* pcEnd)
{
    const char* const pcStart = rpcPos;
    const unsigned long uLength = static_cast<unsigned long>(pcEnd - pcStart);
    if (pstrCommon != nullptr)
    {
        static_cast<CString&>(rtok) = *pstrCommon;
    }
    else
    {
        // The text replaces the old one in place when this token's record is its own.
        const QvResult res =
            uLength == 0
                ? resFE_SIPPARSER_EMPTY_TOKEN
                : (uLength > 0xFFFFu ? resFE_INVALID_ARGUMENT
                                     : CStringHelper::AssignText(rtok, pcStart, static_cast<unsigned int>(uLength)));
        if (QV_FAILED(res))
        {
            static_cast<CString&>(rtok) = "";
            return res;
        }
    }
    rpcPos = pcEnd;
    return EndOfToken(SkipsLwsAfter(rtok.GetCharSet()), rpcPos);
}

// The token from the cursor to pcEnd, which holds no escape. Every call is a tail call: a common
// word shared into a token that holds no counted record (the usual case) saves no registers.
[[gnu::always_inline]] inline QvResult TakeScanned(CToken& rtok, bool bSkipLws, const char*& rpcPos, const char* pcEnd)
{
    const CString* const pstrCommon = FindCommonWord(rpcPos, static_cast<unsigned long>(pcEnd - rpcPos));
    if (pstrCommon == nullptr || !rtok.TryCopyUncounted(*pstrCommon))
    {
        return TakePlainToken(rtok, pstrCommon, rpcPos, pcEnd);
    }
    rpcPos = pcEnd;
    return EndOfToken(bSkipLws, rpcPos);
}

// A token of a set with escapes: a "%" stops the plain scan (unless the set takes "%" itself, when
// every byte must be looked at for escapes).
[[gnu::noinline]] QvResult ParseInEscapedSet(CToken& rtok, const bool* pabSet, const char*& rpcPos)
{
    const char* const pc = SkipMembers(rpcPos, pabSet);
    if (*pc == '%' || pabSet[static_cast<unsigned char>('%')])
    {
        return ParseEscaped(rtok, pabSet, rpcPos);
    }
    return TakeScanned(rtok, SkipsLwsAfter(rtok.GetCharSet()), rpcPos, pc);
}

[[gnu::cold, gnu::noinline]] QvResult ParseWithoutText(CToken& rtok, const char* rpcPos)
{
    QvAssert(rpcPos != nullptr);
    static_cast<CString&>(rtok) = "";
    return resFE_INVALID_ARGUMENT;
}
}  // namespace

QvResult CToken::Parse(const char*& rpcPos)
{
    if (rpcPos == nullptr)
    {
        return ParseWithoutText(*this, rpcPos);
    }
    const ECharSet eCharSet = m_eCharSet;
    const bool* const pabSet = ms_astTokenData[eCharSet].pabCharSet;
    if (IsEscaped(eCharSet))
    {
        return ParseInEscapedSet(*this, pabSet, rpcPos);
    }
    // The sets without escapes are the two header ones and that of telephone numbers.
    return TakeScanned(*this, eCharSet != eCS_TELURI_TELEPHONE_SUBSCRIBER, rpcPos, SkipMembers(rpcPos, pabSet));
}

void CToken::Serialize(CBlob& rBlob) const
{
    const char* pc = CStr();
    const unsigned int uSize = GetSize();
    if (!IsEscaped(m_eCharSet))
    {
        CStringHelper::AppendText(rBlob, pc, uSize);
        return;
    }
    unsigned int uRunStart = 0;
    for (unsigned int i = 0; i < uSize; ++i)
    {
        if (IsInCharSet(pc[i], m_eCharSet))
        {
            continue;
        }
        if (i > uRunStart)
        {
            CStringHelper::AppendText(rBlob, pc + uRunStart, i - uRunStart);
        }
        char szEscape[4];
        CStringHelper::EscapeChar(pc[i], szEscape);
        CStringHelper::AppendText(rBlob, szEscape, 3);
        uRunStart = i + 1;
    }
    if (uSize > uRunStart)
    {
        CStringHelper::AppendText(rBlob, pc + uRunStart, uSize - uRunStart);
    }
}

bool CToken::IsUnsignedIntegerSmallerOrEqual(const char* pszMaximum) const
{
    return IsRangeSmallerOrEqual(CStr(), GetSize(), pszMaximum);
}

bool CToken::IsSignedIntegerSmallerOrEqual(const char* pszMaximum) const
{
    const char* pc = CStr();
    unsigned int uLength = GetSize();
    if (uLength > 0 && (*pc == '+' || *pc == '-'))
    {
        ++pc;
        --uLength;
    }
    return IsRangeSmallerOrEqual(pc, uLength, pszMaximum);
}

bool CToken::IsUint16() const
{
    return IsDigitRange(CStr(), GetSize()) && IsUnsignedIntegerSmallerOrEqual("65535");
}

bool CToken::IsUint32() const
{
    return IsDigitRange(CStr(), GetSize()) && IsUnsignedIntegerSmallerOrEqual("4294967295");
}

bool CToken::IsUint64() const
{
    return IsDigitRange(CStr(), GetSize()) && IsUnsignedIntegerSmallerOrEqual("18446744073709551615");
}

namespace
{
// The caller has checked that the text is digits only and fits.
unsigned long long DecimalValue(const char* pc, unsigned int uLength)
{
    unsigned long long uValue = 0;
    for (unsigned int i = 0; i < uLength; ++i)
    {
        uValue = uValue * 10 + static_cast<unsigned int>(pc[i] - '0');
    }
    return uValue;
}
}  // namespace

QvResult CToken::GetUint16(uint16_t& ruValue) const
{
    ruValue = 0;
    if (!IsUint16())
    {
        return resFE_INVALID_ARGUMENT;
    }
    ruValue = static_cast<uint16_t>(DecimalValue(CStr(), GetSize()));
    return resS_OK;
}

QvResult CToken::GetUint32(unsigned int& ruValue) const
{
    ruValue = 0;
    if (!IsUint32())
    {
        return resFE_INVALID_ARGUMENT;
    }
    ruValue = static_cast<unsigned int>(DecimalValue(CStr(), GetSize()));
    return resS_OK;
}

QvResult CToken::GetUint64(unsigned long long& ruValue) const
{
    ruValue = 0;
    if (!IsUint64())
    {
        return resFE_INVALID_ARGUMENT;
    }
    ruValue = DecimalValue(CStr(), GetSize());
    return resS_OK;
}

QvResult CToken::GetFloat(int& rnValue, unsigned int& ruDivisor) const
{
    rnValue = 0;
    ruDivisor = 1;
    const char* pc = CStr();
    const char* const pcEnd = pc + GetSize();
    if (pc == pcEnd || !CStringHelper::IsNumeric(pc))
    {
        return resFE_FAIL;
    }
    bool bNegative = false;
    if (*pc == '+' || *pc == '-')
    {
        bNegative = *pc == '-';
        ++pc;
    }
    // Bounded: a value or divisor that does not fit in 32 signed bits fails instead of
    // wrapping. Trailing zeros of the fraction are not taken, which is the same as removing
    // them afterwards ("0.50" gives 5 and 10) but keeps "1.000000000000" in range.
    const long long nLimit = 0x7FFFFFFFLL;
    long long nValue = 0;
    long long nDivisor = 1;
    for (; pc < pcEnd && *pc >= '0' && *pc <= '9'; ++pc)
    {
        nValue = nValue * 10 + (*pc - '0');
        if (nValue > nLimit)
        {
            return resFE_FAIL;
        }
    }
    if (pc < pcEnd && *pc == '.')
    {
        ++pc;
        const char* pcFractionEnd = pc;
        while (pcFractionEnd < pcEnd && *pcFractionEnd >= '0' && *pcFractionEnd <= '9')
        {
            ++pcFractionEnd;
        }
        const char* pcSignificantEnd = pcFractionEnd;
        while (pcSignificantEnd > pc && pcSignificantEnd[-1] == '0')
        {
            --pcSignificantEnd;
        }
        for (; pc < pcSignificantEnd; ++pc)
        {
            nValue = nValue * 10 + (*pc - '0');
            nDivisor *= 10;
            if (nValue > nLimit || nDivisor > nLimit)
            {
                return resFE_FAIL;
            }
        }
        pc = pcFractionEnd;
    }
    if (pc != pcEnd)
    {
        return resFE_FAIL;
    }
    rnValue = static_cast<int>(bNegative ? -nValue : nValue);
    ruDivisor = static_cast<unsigned int>(nDivisor);
    return resS_OK;
}

QvResult CToken::SetParserGrammar(unsigned int uCharacter, bool bAllowed, ECharSet eCharSet)
{
    if (static_cast<unsigned int>(eCharSet) > 7 || uCharacter > 127)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // NUL ends the text being parsed: never a member, so that a scan needs no range check.
    ms_astTokenData[eCharSet].pabCharSet[uCharacter] = bAllowed && uCharacter != 0;
    // Sets may share a table: the header names' table is compared whole with the one built in.
    ms_bHeaderNameSetChanged =
        memcmp(ms_astTokenData[eCS_SIP_HEADER].pabCharSet, s_abBuiltInSipHeader, sizeof(s_abBuiltInSipHeader)) != 0;
    return resS_OK;
}
