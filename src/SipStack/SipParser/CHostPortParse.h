// The parse of a host and port, for the files whose parse takes it in (CHostPort's own and the SIP
// URI's): the byte classes of host names and the steps over them.
#pragma once

#include <stdint.h>

#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace HostPortParse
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
inline constexpr SHostClasses s_stHostClass = MakeHostClasses();

inline uint8_t HostClass(char c)
{
    return s_stHostClass.au[static_cast<unsigned char>(c)];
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
}  // namespace HostPortParse

// Inline: in the parse of a SIP URI too, which then makes no call for its host.
[[gnu::always_inline]] inline QvResult CHostPort::ParseHere(CStringHelper::EAllowLws eAllowLws, const char*& rpcPos)
{
    using namespace HostPortParse;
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
                 (HostClass(*pcTopLabel) == uHC_LETTER || IsIpv4Text(pcStart, uLength) ||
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
