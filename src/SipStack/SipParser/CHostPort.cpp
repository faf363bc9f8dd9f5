#include "SipStack/SipParser/CHostPort.h"

#include <stdio.h>
#include <string.h>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipParserResult.h"

const uint16_t CHostPort::ms_uUSE_SIP_DEFAULT_DONT_OUTPUT_PORT = 0;
std::atomic<bool> CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter{false};

namespace
{
// Classes of the bytes a host name or address is made of; 0 for every other byte.
constexpr uint8_t uHC_LETTER = 1;
constexpr uint8_t uHC_DIGIT = 2;
constexpr uint8_t uHC_HYPHEN = 4;
constexpr uint8_t uHC_DOT = 8;
constexpr uint8_t uHC_ALNUM = uHC_LETTER | uHC_DIGIT;
constexpr uint8_t uHC_LABEL = uHC_ALNUM | uHC_HYPHEN;

struct SHostClasses
{
    uint8_t au[256];
};

constexpr SHostClasses MakeHostClasses()
{
    SHostClasses st = {};
    for (int c = 'a'; c <= 'z'; ++c)
    {
        st.au[c] = uHC_LETTER;
        st.au[c - 'a' + 'A'] = uHC_LETTER;
    }
    for (int c = '0'; c <= '9'; ++c)
    {
        st.au[c] = uHC_DIGIT;
    }
    st.au[static_cast<unsigned char>('-')] = uHC_HYPHEN;
    st.au[static_cast<unsigned char>('.')] = uHC_DOT;
    return st;
}
constexpr SHostClasses s_stHostClass = MakeHostClasses();

uint8_t HostClass(char c)
{
    return s_stHostClass.au[static_cast<unsigned char>(c)];
}

// Labels of letters, digits and inner hyphens joined by single dots, one dot allowed at the end,
// the top label starting with a letter (which sets names apart from addresses). One pass.
bool IsHostNameRange(const char* pcText, unsigned int uLength)
{
    if (uLength != 0 && pcText[uLength - 1] == '.')
    {
        --uLength;
    }
    uint8_t uPrevious = uHC_DOT;
    uint8_t uLabelFirst = 0;
    for (unsigned int i = 0; i < uLength; ++i)
    {
        const uint8_t uClass = HostClass(pcText[i]);
        if (uPrevious == uHC_DOT)
        {
            // No empty label, none starting with a hyphen.
            if ((uClass & uHC_ALNUM) == 0)
            {
                return false;
            }
            uLabelFirst = uClass;
        }
        else if (uClass == 0 || (uClass == uHC_DOT && uPrevious == uHC_HYPHEN))
        {
            // No label ending with a hyphen.
            return false;
        }
        uPrevious = uClass;
    }
    return (uPrevious & uHC_ALNUM) != 0 &&
           (uLabelFirst == uHC_LETTER ||
            CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter.load(std::memory_order_relaxed));
}

// The first byte at or after pc that is no letter or digit (NUL is none).
[[gnu::always_inline]] inline const char* SkipAlnumBytes(const char* pc)
{
    return CStringHelper::SkipPassing(
        pc, [](unsigned char uc) { return (HostClass(static_cast<char>(uc)) & uHC_ALNUM) != 0; });
}

// The first byte at or after pc that is no letter, digit or hyphen (NUL is none).
[[gnu::always_inline]] inline const char* SkipLabelBytes(const char* pc)
{
    return CStringHelper::SkipPassing(
        pc, [](unsigned char uc) { return (HostClass(static_cast<char>(uc)) & uHC_LABEL) != 0; });
}

bool IsIpv4Range(const char* pc, unsigned int uLength)
{
    if (uLength > 15)
    {
        return false;
    }
    const char* const pcEnd = pc + uLength;
    for (int nPart = 0; nPart < 4; ++nPart)
    {
        unsigned int uValue = 0;
        int nDigits = 0;
        while (nDigits < 3 && pc < pcEnd && CStringHelper::IsDecimalDigit(*pc))
        {
            uValue = uValue * 10 + static_cast<unsigned int>(*pc - '0');
            ++pc;
            ++nDigits;
        }
        if (nDigits == 0 || uValue > 255)
        {
            return false;
        }
        if (nPart < 3)
        {
            if (pc == pcEnd || *pc != '.')
            {
                return false;
            }
            ++pc;
        }
        else if (pc < pcEnd && *pc == '.')
        {
            // One dot after the last number is tolerated, as after a host name.
            ++pc;
        }
    }
    return pc == pcEnd;
}
}  // namespace

CHostPort::CHostPort(const CString& rstrHost, uint16_t uPort) : m_strHost(rstrHost), m_uPort(uPort)
{
}

CHostPort::CHostPort(const CHostPort& rOther) : m_strHost(rOther.m_strHost), m_uPort(rOther.m_uPort)
{
}

CHostPort& CHostPort::operator=(const CString& rstrHost)
{
    m_uPort = 0;
    m_strHost = rstrHost;
    return *this;
}

bool CHostPort::operator==(const CHostPort& rOther) const
{
    if (this == &rOther)
    {
        return true;
    }
    return m_uPort == rOther.m_uPort && CToken::IsEqualNoCase(m_strHost.CStr(), m_strHost.GetSize(),
                                                              rOther.m_strHost.CStr(), rOther.m_strHost.GetSize());
}

void CHostPort::Serialize(CBlob& rBlob) const
{
    CStringHelper::AppendText(rBlob, m_strHost);
    if (m_uPort != 0)
    {
        char szPort[8];
        const int nLength = snprintf(szPort, sizeof(szPort), ":%u", static_cast<unsigned int>(m_uPort));
        CStringHelper::AppendText(rBlob, szPort, static_cast<unsigned int>(nLength));
    }
}

QvResult CHostPort::Parse(CStringHelper::EAllowLws eAllowLws, const char*& rpcPos)
{
    Reset();
    const char* const pcStart = rpcPos;
    const char* pc = pcStart;
    bool bValid = false;
    if (*pc == '[')
    {
        ++pc;
        while (*pc == '.' || *pc == ':' || CStringHelper::IsHexDigit(*pc))
        {
            ++pc;
        }
        if (*pc == ']')
        {
            ++pc;
            bValid =
                QV_SUCCEEDED(CStringHelper::AssignText(m_strHost, pcStart, static_cast<unsigned int>(pc - pcStart))) &&
                IsIpv6Reference(m_strHost);
        }
    }
    else
    {
        // One pass, label by label, finds the end. Every label starts and ends with a letter or
        // digit; only after a last dot may one be empty. A host that breaks this is neither a name
        // nor an address, so the pass stops there.
        bool bWellFormed = true;
        // Most names hold no hyphen: labels of letters and digits only need no check of their
        // ends, and between them only the dot is looked at. A hyphen sends the host through the
        // full pass below from its start.
        const char* pcLabel = pcStart;
        const char* pcTopLabel = pcStart;
        const char* pcScan;
        while (true)
        {
            pcScan = SkipAlnumBytes(pcLabel);
            // The stop byte is read again rather than carried out of the scan, which would cost a
            // register copy for every byte scanned.
            asm("" : "+r"(pcScan));
            if (*pcScan != '.' || pcScan == pcLabel)
            {
                break;
            }
            pcTopLabel = pcLabel;
            pcLabel = pcScan + 1;
        }
        const bool bHyphen = *pcScan == '-';
        if (bHyphen)
        {
            pcScan = pcStart;
            pcTopLabel = pcStart;
        }
        else if (pcScan == pcLabel)
        {
            // An empty label: after a last dot only, which ends the host.
            bWellFormed = *pcScan != '.' && pcLabel != pcStart;
        }
        else
        {
            pcTopLabel = pcLabel;
        }
        while (bHyphen)
        {
            const char* const pcHyphenLabel = pcScan;
            pcScan = SkipLabelBytes(pcScan);
            const uint8_t uStop = HostClass(*pcScan);
            if (pcScan == pcHyphenLabel)
            {
                bWellFormed = uStop != uHC_DOT && pcHyphenLabel != pcStart;
                break;
            }
            if ((HostClass(*pcHyphenLabel) & uHC_ALNUM) == 0 || (HostClass(pcScan[-1]) & uHC_ALNUM) == 0)
            {
                bWellFormed = false;
                break;
            }
            pcTopLabel = pcHyphenLabel;
            if (uStop != uHC_DOT)
            {
                break;
            }
            ++pcScan;
        }
        pc = pcScan;
        // Judged in the received bytes, so a refused host is never copied. A name's top label
        // starts with a letter; a top label of a digit may still end an address (digits and dots
        // only, which the address check sees for itself).
        const unsigned int uLength = static_cast<unsigned int>(pc - pcStart);
        bValid = bWellFormed &&
                 (HostClass(*pcTopLabel) == uHC_LETTER || IsIpv4Range(pcStart, uLength) ||
                  CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter.load(std::memory_order_relaxed)) &&
                 QV_SUCCEEDED(m_strHost.Assign(pcStart, uLength));
    }

    QvResult res = resS_OK;
    if (bValid)
    {
        if (eAllowLws == CStringHelper::eLWS_ALLOWED)
        {
            res = CStringHelper::SkipLWS(pc);
        }
        else
        {
            res = *pc == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
        }
        if (res == resS_SIPPARSER_DATA_FOLLOWS && *pc == ':')
        {
            ++pc;
            if (eAllowLws == CStringHelper::eLWS_ALLOWED)
            {
                CStringHelper::SkipLWS(pc);
            }
            const char* const pcDigits = pc;
            unsigned int uPort = 0;
            while (CStringHelper::IsDecimalDigit(*pc) && pc - pcDigits < 6)
            {
                uPort = uPort * 10 + static_cast<unsigned int>(*pc - '0');
                ++pc;
            }
            // At most five digits and at most 65535: "065535" is refused like a 16-bit token.
            const long nDigits = pc - pcDigits;
            bValid = nDigits > 0 && nDigits <= 5 && !CStringHelper::IsDecimalDigit(*pc) && uPort <= 0xFFFF;
            if (bValid)
            {
                m_uPort = static_cast<uint16_t>(uPort);
                if (eAllowLws == CStringHelper::eLWS_ALLOWED)
                {
                    res = CStringHelper::SkipLWS(pc);
                }
                else
                {
                    res = *pc == '\0' ? resS_OK : resS_SIPPARSER_DATA_FOLLOWS;
                }
            }
        }
    }
    if (!bValid)
    {
        Reset();
        rpcPos = pcStart;
        return resFE_INVALID_ARGUMENT;
    }
    rpcPos = pc;
    return res;
}

bool CHostPort::IsIpv4Address(const CString& rstrText)
{
    return IsIpv4Range(rstrText.CStr(), rstrText.GetSize());
}

bool CHostPort::IsHostName(const CString& rstrText)
{
    return IsHostNameRange(rstrText.CStr(), rstrText.GetSize());
}

unsigned int CHostPort::GetHexSeqLength(const char* pcPos)
{
    const char* pcGroup = pcPos;
    const char* pcSequenceEnd = pcPos;
    while (true)
    {
        const char* pc = pcGroup;
        while (pc - pcGroup < 4 && CStringHelper::IsHexDigit(*pc))
        {
            ++pc;
        }
        if (pc == pcGroup)
        {
            break;
        }
        if (*pc == '.')
        {
            // This group begins a dotted IPv4 tail: the sequence ends before it, colon included.
            pcSequenceEnd = pcGroup;
            break;
        }
        pcSequenceEnd = pc;
        if (pc[0] != ':' || !CStringHelper::IsHexDigit(pc[1]))
        {
            break;
        }
        pcGroup = pc + 1;
    }
    return static_cast<unsigned int>(pcSequenceEnd - pcPos);
}

bool CHostPort::IsIpv6Reference(const CString& rstrText)
{
    const char* const pcText = rstrText.CStr();
    const unsigned int uLength = rstrText.GetSize();
    if (uLength < 2 || pcText[0] != '[' || pcText[uLength - 1] != ']')
    {
        return false;
    }
    const char* pc = pcText + 1;
    if (*pc == ':')
    {
        if (pc[1] != ':')
        {
            return false;
        }
        pc += 2;
        pc += GetHexSeqLength(pc);
    }
    else
    {
        const unsigned int uSequence = GetHexSeqLength(pc);
        if (uSequence == 0)
        {
            return false;
        }
        pc += uSequence;
        if (pc[0] == ':' && pc[1] == ':')
        {
            pc += 2;
            pc += GetHexSeqLength(pc);
        }
    }
    const char* const pcClosing = pcText + uLength - 1;
    if (pc == pcClosing)
    {
        return true;
    }
    // A dotted tail stands after a colon ("::1.2.3.4", "::ffff:1.2.3.4"); digits glued to the
    // last group ("ffff1.2.3.4") would otherwise pass as an address.
    return pc < pcClosing && pc[-1] == ':' && IsIpv4Range(pc, static_cast<unsigned int>(pcClosing - pc));
}

QvResult CHostPort::Ipv6ReferenceToIpv6Address(CString& rstrText)
{
    const unsigned int uLength = rstrText.GetSize();
    if (uLength < 4 || *rstrText.GetAt(0) != '[' || *rstrText.GetAt(uLength - 1) != ']')
    {
        return resFE_INVALID_ARGUMENT;
    }
    rstrText.Erase(uLength - 1, 1);
    rstrText.Erase(0, 1);
    return resS_OK;
}
