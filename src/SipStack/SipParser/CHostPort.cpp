#include "SipStack/SipParser/CHostPort.h"

#include <stdio.h>
#include <string.h>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CHostPortParse.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipParserResult.h"

const uint16_t CHostPort::ms_uUSE_SIP_DEFAULT_DONT_OUTPUT_PORT = 0;
std::atomic<bool> CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter{false};

namespace
{
using namespace HostPortParse;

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
    return ParseHere(eAllowLws, rpcPos);
}

bool CHostPort::IsIpv4Text(const char* pcText, unsigned int uLength)
{
    return IsIpv4Range(pcText, uLength);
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
