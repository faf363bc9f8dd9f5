/*
 * Holds an IPv4 or IPv6 address with port and scope, and converts it to and from text, raw bytes,
 * the system's sockaddr_in and a marshaled form. The address bytes are kept in network order and
 * m_eFamily says how many of them count, so the family is set before bytes or text are stored.
 * Text passes through SetSinAddress to ParseIpV4 or ParseIpV6, which write the bytes only once the
 * whole text has proved good. ConvertToOsSpecific then rebuilds the system copy, which is filled
 * for IPv4 and zero for IPv6. Three shared addresses exist between InitializeCSocketAddr and
 * FinalizeCSocketAddr.
 */
#include "Framework/Network/CSocketAddr.h"

#include <stdio.h>
#include <new>
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"

// SetSinAddress feeds these two texts to the ordinary IPv6 parser, so no byte tables are needed
// for them.
const char* const g_pszINET6_ADDR_ANY = "::";
const char* const g_pszINET6_ADDR_LOOPBACK = "::1";

namespace
{
const uint8_t gs_uINET_ADDR_ANY[g_uSIZE_OF_IPV4_ADDRESS] = {0, 0, 0, 0};
const uint8_t gs_uINET_ADDR_BROADCAST[g_uSIZE_OF_IPV4_ADDRESS] = {255, 255, 255, 255};
const uint8_t gs_uINET_ADDR_LOOPBACK[g_uSIZE_OF_IPV4_ADDRESS] = {127, 0, 0, 1};
// Same bytes as the broadcast address, so the two cannot be told apart once stored, and
// IsValidAddress rejects both.
const uint8_t gs_uINET_ADDR_NONE[g_uSIZE_OF_IPV4_ADDRESS] = {255, 255, 255, 255};

// Room for the longest text: eight groups of four digits, seven colons, '%' and ten digits.
const unsigned gs_uMAX_TEXT = 64;

// Raw, aligned storage in which InitializeCSocketAddr constructs the shared addresses, so no
// constructor runs at program load and no heap is used.
alignas(CSocketAddr) unsigned char gs_aInetAny[sizeof(CSocketAddr)];
alignas(CSocketAddr) unsigned char gs_aInetBroadcast[sizeof(CSocketAddr)];
alignas(CSocketAddr) unsigned char gs_aInet6Any[sizeof(CSocketAddr)];

// Gives 0 to 35 for digits and letters of either case. Everything else gives 64, which is above
// every base in use, so a single "less than the base" test both ends a number and rejects foreign
// characters.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z')
    {
        return c - 'A' + 10;
    }
    return 64;
}

bool IsHexDigit(char c)
{
    return DigitValue(c) < 16;
}

// Reads the digits of one number in [*pCursor, end) and moves the cursor past them. The value
// saturates just above uLimit, so arbitrarily long digit runs cannot wrap into range.
unsigned ReadNumber(const char** ppCursor, const char* pEnd, unsigned uBase, uint64_t uLimit, uint64_t* puValue)
{
    uint64_t uValue = 0;
    unsigned uDigits = 0;
    const char* p = *ppCursor;
    while (p < pEnd && static_cast<unsigned>(DigitValue(*p)) < uBase)
    {
        // With a limit of 255, "300" runs 3, 30, 300 and is then held at 256; each further digit
        // brings it back to 256. With the largest limit used, 0xFFFFFFFF, and base 16 the product
        // still fits in 64 bits.
        uValue = uValue * uBase + static_cast<unsigned>(DigitValue(*p));
        if (uValue > uLimit)
        {
            uValue = uLimit + 1;
        }
        ++p;
        ++uDigits;
    }
    *ppCursor = p;
    *puValue = uValue;
    // The digit count lets callers tell a missing number from the value 0.
    return uDigits;
}

// Base 0 means that each part's own prefix decides, as ParseIpV4 does it.
bool IsValidBase(unsigned uBase)
{
    return uBase == 0 || uBase == 2 || uBase == 8 || uBase == 10 || uBase == 16;
}

// One hexadecimal group of an IPv6 text: the whole piece, at least one digit, at most 0xFFFF.
bool ParseHexGroup(const char* p, const char* pEnd, uint16_t* puGroup)
{
    uint64_t uValue = 0;
    // ReadNumber has to run first, as it moves p for the second test. The value is limited, not
    // the digit count: "00001" passes as 1, while "1FFFF" is held at 0x10000 and fails.
    if (ReadNumber(&p, pEnd, 16, 0xFFFF, &uValue) == 0 || p != pEnd || uValue > 0xFFFF)
    {
        return false;
    }
    *puGroup = static_cast<uint16_t>(uValue);
    return true;
}

// A dotted quad ending an IPv6 text: four decimal numbers of at most 255, giving two groups.
bool ParseDottedGroups(const char* p, const char* pEnd, uint16_t* puGroups)
{
    uint8_t auOctets[4];
    for (unsigned i = 0; i < 4; ++i)
    {
        // Base 10 throughout, so a leading zero has no octal meaning here: "010" is 10.
        uint64_t uValue = 0;
        if (ReadNumber(&p, pEnd, 10, 255, &uValue) == 0 || uValue > 255)
        {
            return false;
        }
        auOctets[i] = static_cast<uint8_t>(uValue);
        // A dot is required after the first three numbers only; anything left after the fourth
        // fails the check below the loop.
        if (i < 3)
        {
            if (p == pEnd || *p != '.')
            {
                return false;
            }
            ++p;
        }
    }
    if (p != pEnd)
    {
        return false;
    }
    puGroups[0] = static_cast<uint16_t>((auOctets[0] << 8) | auOctets[1]);
    puGroups[1] = static_cast<uint16_t>((auOctets[2] << 8) | auOctets[3]);
    return true;
}

// The colon-separated groups of [p, end) into puGroups (at most uRoom). Only the last piece may be
// a dotted quad, and only when bDottedAllowed. Returns false for an empty piece or a bad group.
bool ParseGroupList(const char* p, const char* pEnd, bool bDottedAllowed, uint16_t* puGroups, unsigned uRoom,
                    unsigned* puCount)
{
    unsigned uCount = 0;
    // An empty range is a valid list of no groups. It occurs as the head of "::1" and as the tail
    // of "1::".
    if (p == pEnd)
    {
        *puCount = 0;
        return true;
    }
    for (;;)
    {
        const char* pPieceEnd = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(pEnd - p)));
        const bool bLast = pPieceEnd == nullptr;
        if (bLast)
        {
            pPieceEnd = pEnd;
        }
        if (memchr(p, '.', static_cast<size_t>(pPieceEnd - p)) != nullptr)
        {
            // A dotted quad fills two groups, so the room for both is checked before
            // ParseDottedGroups writes them.
            if (!bLast || !bDottedAllowed || uCount + 2 > uRoom || !ParseDottedGroups(p, pPieceEnd, puGroups + uCount))
            {
                return false;
            }
            uCount += 2;
        }
        else
        {
            if (uCount + 1 > uRoom || !ParseHexGroup(p, pPieceEnd, puGroups + uCount))
            {
                return false;
            }
            ++uCount;
        }
        if (bLast)
        {
            break;
        }
        // If the text ends with this colon, the next round sees an empty piece, and ParseHexGroup
        // fails because it finds no digit.
        p = pPieceEnd + 1;
    }
    *puCount = uCount;
    return true;
}

// Any family other than eINET6 counts as IPv4, so the result is always one of the two sizes.
unsigned AddressLength(CSocketAddr::EAddressFamily eFamily)
{
    return eFamily == CSocketAddr::eINET6 ? g_uSIZE_OF_IPV6_ADDRESS : g_uSIZE_OF_IPV4_ADDRESS;
}

// Writes a byte in decimal without leading zeros; returns the end. Formatting by hand keeps
// snprintf off the receive path, where every request's Via is checked against its sender.
char* WriteDecimalByte(char* p, unsigned uByte)
{
    // From 100 on, the tens digit is written even when it is zero: 105 gives '1', then '0', then
    // '5'. At most three characters are written and no terminator; the caller adds it.
    if (uByte >= 100)
    {
        *p++ = static_cast<char>('0' + uByte / 100);
        uByte %= 100;
        *p++ = static_cast<char>('0' + uByte / 10);
    }
    else if (uByte >= 10)
    {
        *p++ = static_cast<char>('0' + uByte / 10);
    }
    *p++ = static_cast<char>('0' + uByte % 10);
    return p;
}

// Writes a 16-bit group in upper-case hexadecimal without leading zeros; returns the end.
char* WriteHexGroup(char* p, unsigned uGroup)
{
    static const char s_acDIGITS[] = "0123456789ABCDEF";
    bool bStarted = false;
    for (int nShift = 12; nShift >= 0; nShift -= 4)
    {
        const unsigned uDigit = (uGroup >> nShift) & 0xF;
        // Zeros are skipped until the first other digit, and the last digit is always written:
        // 0x0A0B gives "A0B" and 0 gives "0".
        if (uDigit != 0 || bStarted || nShift == 0)
        {
            *p++ = s_acDIGITS[uDigit];
            bStarted = true;
        }
    }
    return p;
}

// Appends to a bounded text; false when the text would reach the buffer's end.
bool Append(char* pszOut, unsigned uSize, unsigned* puLength, const char* pszText)
{
    const size_t uAdd = strlen(pszText);
    // The extra 1 is the terminator, so a text that fills the buffer exactly is accepted. On
    // refusal neither the text nor the length changes.
    if (*puLength + uAdd + 1 > uSize)
    {
        return false;
    }
    memcpy(pszOut + *puLength, pszText, uAdd + 1);
    *puLength += static_cast<unsigned>(uAdd);
    return true;
}
}  // namespace

CSocketAddr* CSocketAddr::ms_pSockInetAnyAddress = nullptr;
CSocketAddr* CSocketAddr::ms_pSockInetBroadcastAddress = nullptr;
CSocketAddr* CSocketAddr::ms_pSockInet6AnyAddress = nullptr;

CSocketAddr::CSocketAddr() : m_uPort(0), m_auAddress(), m_uScopeId(0), m_eFamily(eINET), m_stOsAddress()
{
    ConvertToOsSpecific();
}

CSocketAddr::CSocketAddr(EStandardAddress eAddress, uint16_t uPort)
    : m_uPort(uPort), m_auAddress(), m_uScopeId(0), m_eFamily(eINET), m_stOsAddress()
{
    SetSinAddress(eAddress);
    ConvertToOsSpecific();
}

CSocketAddr::CSocketAddr(const uint8_t* puAddress, unsigned uAddressSize, EAddressFamily eFamily, uint16_t uPort)
    : m_uPort(uPort), m_auAddress(), m_uScopeId(0), m_eFamily(eINET), m_stOsAddress()
{
    // The size must match the family exactly here, while SetAddress also takes a longer buffer.
    QvAssert(puAddress != NULL);
    QvAssert(eFamily == eINET || eFamily == eINET6);
    QvAssert((eFamily == eINET6 && uAddressSize == g_uSIZE_OF_IPV6_ADDRESS) ||
             (eFamily == eINET && uAddressSize == g_uSIZE_OF_IPV4_ADDRESS));
    // When the checks returned, stay 0.0.0.0 rather than read through a bad argument.
    if (puAddress != nullptr && (eFamily == eINET || eFamily == eINET6) && uAddressSize == AddressLength(eFamily))
    {
        m_eFamily = eFamily;
        memcpy(m_auAddress, puAddress, uAddressSize);
    }
    ConvertToOsSpecific();
}

CSocketAddr::CSocketAddr(const char* pszAddress, uint16_t uPort, EQvBase eBase, bool bFourParts)
    : m_uPort(uPort), m_auAddress(), m_uScopeId(0), m_eFamily(eINET), m_stOsAddress()
{
    QvAssert(pszAddress != NULL);
    if (pszAddress != nullptr)
    {
        // A colon occurs only in IPv6 texts, so its presence picks the parser.
        m_eFamily = strchr(pszAddress, ':') != nullptr ? eINET6 : eINET;
        if (QV_FAILED(SetSinAddress(pszAddress, eBase, bFourParts)))
        {
            m_eFamily = eINET;
            memset(m_auAddress, 0, sizeof(m_auAddress));
            m_uScopeId = 0;
        }
    }
    ConvertToOsSpecific();
}

CSocketAddr::CSocketAddr(const CSocketAddr& rSrc)
    : m_uPort(rSrc.m_uPort), m_auAddress(), m_uScopeId(rSrc.m_uScopeId), m_eFamily(rSrc.m_eFamily), m_stOsAddress()
{
    memcpy(m_auAddress, rSrc.m_auAddress, sizeof(m_auAddress));
    // The system form is rebuilt from the copied fields, as in the assignment, so it agrees with
    // them.
    ConvertToOsSpecific();
}

CSocketAddr::~CSocketAddr() = default;

CSocketAddr& CSocketAddr::operator=(const CSocketAddr& rSrc)
{
    // Copying the address bytes onto themselves would be an overlapping memcpy, which is
    // undefined.
    if (this != &rSrc)
    {
        m_uPort = rSrc.m_uPort;
        memcpy(m_auAddress, rSrc.m_auAddress, sizeof(m_auAddress));
        m_uScopeId = rSrc.m_uScopeId;
        m_eFamily = rSrc.m_eFamily;
        ConvertToOsSpecific();
    }
    return *this;
}

void CSocketAddr::Reset()
{
    m_eFamily = eINET;
    memset(m_auAddress, 0, sizeof(m_auAddress));
    m_uPort = 0;
    ConvertToOsSpecific();
}

QvResult CSocketAddr::SetAddress(const uint8_t* puAddress, unsigned uSize, EAddressFamily eFamily, uint16_t uPort)
{
    // Checked before any field changes, so a refusal leaves the object as it was. A longer buffer
    // is accepted, but only its first 4 or 16 bytes are used.
    if (puAddress == nullptr || uSize < g_uSIZE_OF_IPV4_ADDRESS ||
        (eFamily == eINET6 && uSize < g_uSIZE_OF_IPV6_ADDRESS))
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_eFamily = eFamily == eINET6 ? eINET6 : eINET;
    // In the SetAddress overloads port 0 means "keep the present port"; SetPort is the way to set
    // it to 0.
    if (uPort != 0)
    {
        m_uPort = uPort;
    }
    memset(m_auAddress, 0, sizeof(m_auAddress));
    memcpy(m_auAddress, puAddress, AddressLength(m_eFamily));
    ConvertToOsSpecific();
    return resS_OK;
}

QvResult CSocketAddr::SetAddress(EStandardAddress eAddress, uint16_t uPort)
{
    if (uPort != 0)
    {
        m_uPort = uPort;
    }
    // An unknown constant fails and leaves the address alone, though a port other than 0 has
    // already been taken over.
    const QvResult res = SetSinAddress(eAddress);
    ConvertToOsSpecific();
    return res;
}

QvResult CSocketAddr::SetAddress(const char* pszAddress, uint16_t uPort, EQvBase eBase, bool bFourParts)
{
    if (pszAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Has to come before SetSinAddress, which chooses the parser by m_eFamily. If the text then
    // fails, family and port are already the new ones while the address bytes are still the old
    // ones, so the result must be checked before the object is used.
    m_eFamily = strchr(pszAddress, ':') != nullptr ? eINET6 : eINET;
    if (uPort != 0)
    {
        m_uPort = uPort;
    }
    const QvResult res = SetSinAddress(pszAddress, eBase, bFourParts);
    ConvertToOsSpecific();
    return res;
}

QvResult CSocketAddr::SetSinAddress(const uint8_t* puAddress)
{
    if (puAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The whole array is cleared first, so an IPv4 address leaves zeros behind its four bytes. The
    // marshaling operator writes the whole array, so leftovers of an earlier IPv6 address would
    // otherwise travel along.
    memset(m_auAddress, 0, sizeof(m_auAddress));
    memcpy(m_auAddress, puAddress, AddressLength(m_eFamily));
    ConvertToOsSpecific();
    return resS_OK;
}

QvResult CSocketAddr::SetSinAddress(EStandardAddress eAddress)
{
    const uint8_t* puBytes = nullptr;
    switch (eAddress)
    {
    case eINET_ADDR_ANY: puBytes = gs_uINET_ADDR_ANY; break;
    case eINET_ADDR_BROADCAST: puBytes = gs_uINET_ADDR_BROADCAST; break;
    case eINET_ADDR_LOOPBACK: puBytes = gs_uINET_ADDR_LOOPBACK; break;
    case eINET_ADDR_NONE: puBytes = gs_uINET_ADDR_NONE; break;
    // The family goes first because the text overload called here reads it to pick the IPv6
    // parser.
    case eINET6_ADDR_ANY: m_eFamily = eINET6; return SetSinAddress(g_pszINET6_ADDR_ANY);
    case eINET6_ADDR_LOOPBACK: m_eFamily = eINET6; return SetSinAddress(g_pszINET6_ADDR_LOOPBACK);
    default: return resFE_FAIL;
    }
    m_eFamily = eINET;
    return SetSinAddress(puBytes);
}

QvResult CSocketAddr::SetSinAddress(const char* pszAddress, EQvBase eBase, bool bFourParts)
{
    if (pszAddress == nullptr || !IsValidBase(static_cast<unsigned>(eBase)))
    {
        return resFE_INVALID_ARGUMENT;
    }
    const size_t uFullLength = strlen(pszAddress);
    // The upper bound makes the narrowing to unsigned below lossless.
    if (uFullLength == 0 || uFullLength > 0xFFFF)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const unsigned uLength = static_cast<unsigned>(uFullLength);
    // Cleared before parsing, so the scope of an earlier address cannot stick to the new one.
    m_uScopeId = 0;
    if (m_eFamily != eINET6)
    {
        return ParseIpV4(pszAddress, uLength, eBase, bFourParts);
    }

    // The scope suffix follows the first '%' and is not part of the address grammar.
    const char* pszPercent = static_cast<const char*>(memchr(pszAddress, '%', uLength));
    // For "fe80::1%5" the address part is the first 7 characters and the scope text is "5".
    // Without a '%' the whole text is the address.
    const unsigned uAddressLength = pszPercent != nullptr ? static_cast<unsigned>(pszPercent - pszAddress) : uLength;
    const QvResult res = ParseIpV6(pszAddress, uAddressLength);
    if (QV_FAILED(res))
    {
        return res;
    }
    // A '%' with nothing after it is accepted and leaves the scope at 0.
    if (pszPercent != nullptr && pszPercent[1] != '\0')
    {
        const char* p = pszPercent + 1;
        const char* pEnd = pszAddress + uLength;
        uint64_t uScope = 0;
        uint64_t uValue = 0;
        // Only a suffix of decimal digits names a scope; an interface name gives 0. The low 32 bits
        // of the number are kept, as a plain 64-bit conversion would keep them.
        while (p < pEnd && *p >= '0' && *p <= '9')
        {
            // A very long number wraps in 64 bits, which is well defined for unsigned types and
            // does not disturb the low 32 bits kept below.
            uValue = uValue * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        // "%en0" stops at once and "%5x" stops after the 5; neither reaches the end, so both give
        // scope 0 while the address itself is still accepted.
        uScope = p == pEnd ? uValue : 0;
        SetScopeId(static_cast<unsigned>(uScope & 0xFFFFFFFFu));
    }
    return resS_OK;
}

// Accepts one to four parts separated by dots, where the last part fills all the bytes the earlier
// ones left over. Nothing is stored until the number of parts and their ranges have been checked.
QvResult CSocketAddr::ParseIpV4(const char* pszText, unsigned uLength, EQvBase eBase, bool bFourParts)
{
    const unsigned uRequestedBase = static_cast<unsigned>(eBase);
    const char* p = pszText;
    const char* const pEnd = pszText + uLength;
    uint32_t auParts[4] = {0, 0, 0, 0};
    unsigned uParts = 0;

    for (;;)
    {
        // Catches a leading dot, two dots in a row and, for texts of fewer than four parts, a dot
        // at the end: "1.2." fails here.
        if (p == pEnd || *p == '.')
        {
            return resFE_FAIL;
        }
        const bool bTwoChars = pEnd - p >= 2;
        unsigned uBase = uRequestedBase == 0 ? 10 : uRequestedBase;
        // With base 0 each part picks its own base: "0x10" is 16, "010" is 8 and "10" is 10. A
        // requested base 10 ignores such prefixes, so "010" is 10 and "0x10" fails at the 'x'. The
        // prefix is skipped because ReadNumber would stop at the 'x'.
        if ((uRequestedBase == 0 || uRequestedBase == 16) && bTwoChars && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        {
            p += 2;
            uBase = 16;
        }
        else if ((uRequestedBase == 0 || uRequestedBase == 8) && bTwoChars && p[0] == '0' && p[1] != '.')
        {
            p += 1;
            uBase = 8;
        }
        uint64_t uValue = 0;
        if (ReadNumber(&p, pEnd, uBase, 0xFFFFFFFFu, &uValue) == 0 || uValue > 0xFFFFFFFFu)
        {
            return resFE_FAIL;
        }
        // The index stays below 4, because the loop is left, one way or the other, as soon as a
        // fourth part has been read.
        auParts[uParts++] = static_cast<uint32_t>(uValue);
        if (p == pEnd)
        {
            break;
        }
        if (*p != '.')
        {
            return resFE_FAIL;
        }
        ++p;
        if (uParts == 4)
        {
            // A dot after the fourth part is tolerated; anything after it is not.
            if (p != pEnd)
            {
                return resFE_FAIL;
            }
            break;
        }
    }

    // This turns off the short forms, so that "127.1" is refused.
    if (bFourParts && uParts < 4)
    {
        return resFE_FAIL;
    }
    uint32_t uAddress = 0;
    switch (uParts)
    {
    // One number is the whole address: 2130706433 is 0x7F000001, or 127.0.0.1. ReadNumber has
    // already limited it to 32 bits, so no range check is needed.
    case 1: uAddress = auParts[0]; break;
    case 2:
        if (auParts[0] > 0xFF || auParts[1] > 0xFFFFFF)
        {
            return resFE_FAIL;
        }
        // The second part covers the lower three bytes: "127.1" gives 0x7F000001, which is
        // 127.0.0.1.
        uAddress = (auParts[0] << 24) | auParts[1];
        break;
    case 3:
        if (auParts[0] > 0xFF || auParts[1] > 0xFF || auParts[2] > 0xFFFF)
        {
            return resFE_FAIL;
        }
        // The third part covers the lower two bytes: in "10.1.258" the 258 is 0x0102, so the
        // address is 10.1.1.2.
        uAddress = (auParts[0] << 24) | (auParts[1] << 16) | auParts[2];
        break;
    // The loop yields one to four parts, so only four are left for this case.
    default:
        if (auParts[0] > 0xFF || auParts[1] > 0xFF || auParts[2] > 0xFF || auParts[3] > 0xFF)
        {
            return resFE_FAIL;
        }
        uAddress = (auParts[0] << 24) | (auParts[1] << 16) | (auParts[2] << 8) | auParts[3];
        break;
    }
    memset(m_auAddress, 0, sizeof(m_auAddress));
    // Highest byte first, which is network order; ConvertToOsSpecific relies on that when it
    // copies the bytes unchanged.
    m_auAddress[0] = static_cast<uint8_t>(uAddress >> 24);
    m_auAddress[1] = static_cast<uint8_t>(uAddress >> 16);
    m_auAddress[2] = static_cast<uint8_t>(uAddress >> 8);
    m_auAddress[3] = static_cast<uint8_t>(uAddress);
    ConvertToOsSpecific();
    return resS_OK;
}

// A first filter on characters and the layout of colons and dots; group values and counts are left
// to ParseGroupList. Some bad texts therefore pass: "1::2:" gets through here and fails later on
// its empty last piece. The scope suffix must already be cut off, since '%' is refused.
bool ValidateIpV6Str(const char* pszText, unsigned uLength)
{
    if (pszText == nullptr)
    {
        return false;
    }
    // Seven colons separate eight groups. An eighth is allowed only for a "::" at either end, as
    // in ::1:2:3:4:5:6:7: the printed form of an address whose first group alone is zero must
    // read back.
    const bool bDoubleColonAtEnd = uLength >= 2 && ((pszText[0] == ':' && pszText[1] == ':') ||
                                                    (pszText[uLength - 1] == ':' && pszText[uLength - 2] == ':'));
    const unsigned uMaxColons = bDoubleColonAtEnd ? 8 : 7;
    unsigned uColons = 0;
    unsigned uDots = 0;
    bool bDoubleColonSeen = false;
    for (unsigned i = 0; i < uLength; ++i)
    {
        const char c = pszText[i];
        const bool bHasNext = i + 1 < uLength;
        const char cNext = bHasNext ? pszText[i + 1] : '\0';
        if (c == ':')
        {
            // "1:2:3:4:5:6:7:8" has seven colons and passes. "::1:2:3:4:5:6:7" has eight, which
            // only its leading "::" allows.
            if (++uColons > uMaxColons)
            {
                return false;
            }
            if (bHasNext && cNext == ':')
            {
                // A second "::", or three colons in a row.
                if (bDoubleColonSeen || (i + 2 < uLength && pszText[i + 2] == ':'))
                {
                    return false;
                }
                bDoubleColonSeen = true;
            }
            else if ((!bHasNext || !IsHexDigit(cNext)) && !bDoubleColonSeen)
            {
                // A lone colon must lead to a group, except after a "::" has been seen.
                return false;
            }
        }
        else if (c == '.')
        {
            if (uColons < 2 || (uColons >= 7 && !bDoubleColonSeen) || ++uDots > 3)
            {
                return false;
            }
        }
        else if (!IsHexDigit(c))
        {
            return false;
        }
    }
    return true;
}

// Splits the text at its "::", parses both sides on their own and fills the gap with zeros. It
// works on local groups, so a failure leaves the stored address alone.
QvResult CSocketAddr::ParseIpV6(const char* pszText, unsigned uLength)
{
    if (!ValidateIpV6Str(pszText, uLength))
    {
        return resFE_FAIL;
    }
    const char* const pEnd = pszText + uLength;
    uint16_t auGroups[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const char* pDouble = nullptr;
    // The validation above allows only one "::", so the first one found is the only one.
    for (const char* p = pszText; p + 1 < pEnd; ++p)
    {
        if (p[0] == ':' && p[1] == ':')
        {
            pDouble = p;
            break;
        }
    }

    if (pDouble == nullptr)
    {
        unsigned uCount = 0;
        // Without a "::" nothing can fill a gap, so exactly eight groups are needed.
        if (!ParseGroupList(pszText, pEnd, true, auGroups, 8, &uCount) || uCount != 8)
        {
            return resFE_FAIL;
        }
    }
    else
    {
        // "::" stands for at least one zero group between the head and the tail.
        uint16_t auTail[8];
        unsigned uHead = 0;
        unsigned uTail = 0;
        // The head may not contain a dotted quad, because a quad can only end the whole text. The
        // limit of 7 for head and tail together leaves room for the one zero group at least.
        if (!ParseGroupList(pszText, pDouble, false, auGroups, 7, &uHead) ||
            !ParseGroupList(pDouble + 2, pEnd, true, auTail, 7, &uTail) || uHead + uTail > 7)
        {
            return resFE_FAIL;
        }
        // The tail is moved to the end, and the zeros auGroups began with form the gap. For
        // "2001:db8::1" the head fills groups 0 and 1, the tail goes to group 7, and groups 2 to 6
        // stay zero.
        memcpy(auGroups + 8 - uTail, auTail, uTail * sizeof(uint16_t));
    }

    for (unsigned i = 0; i < 8; ++i)
    {
        // High byte first, so 0x2001 is stored as 0x20, 0x01 in network order.
        m_auAddress[2 * i] = static_cast<uint8_t>(auGroups[i] >> 8);
        m_auAddress[2 * i + 1] = static_cast<uint8_t>(auGroups[i]);
    }
    ConvertToOsSpecific();
    return resS_OK;
}

// The scope has no place in the system form, so no conversion follows here.
QvResult CSocketAddr::SetScopeId(unsigned uScopeId)
{
    if (m_eFamily != eINET6)
    {
        return resFE_INVALID_STATE;
    }
    m_uScopeId = uScopeId;
    return resS_OK;
}

void CSocketAddr::SetPort(uint16_t uPort)
{
    m_uPort = uPort;
    ConvertToOsSpecific();
}

// Hides a scope left in the field from callers while the address is IPv4.
unsigned CSocketAddr::GetScopeId() const
{
    return m_eFamily == eINET6 ? m_uScopeId : 0;
}

QvResult CSocketAddr::GetAddress(unsigned uSize, uint8_t* puOut, unsigned* puOutLen) const
{
    const unsigned uLength = AddressLength(m_eFamily);
    // The buffer may be larger than the address; puOutLen then tells how much of it was used, and
    // is written only on success.
    if (puOut == nullptr || puOutLen == nullptr || uSize < uLength)
    {
        return resFE_INVALID_ARGUMENT;
    }
    memcpy(puOut, m_auAddress, uLength);
    *puOutLen = uLength;
    return resS_OK;
}

QvResult CSocketAddr::GetAddress(unsigned uSize, char* pszOut, bool bWithScope) const
{
    if (pszOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return GetSinAddressAscii(uSize, pszOut, bWithScope);
}

CString CSocketAddr::GetAddress(bool bWithScope) const
{
    // Large enough for every address with its scope, so the text is never cut.
    char szText[gs_uMAX_TEXT];
    szText[0] = '\0';
    if (QV_FAILED(GetSinAddressAscii(sizeof(szText), szText, bWithScope)))
    {
        szText[0] = '\0';
    }
    return CString(szText);
}

QvResult CSocketAddr::GetAddress(CString& rstrOut, bool bWithScope) const
{
    char szText[gs_uMAX_TEXT];
    const QvResult res = GetSinAddressAscii(sizeof(szText), szText, bWithScope);
    // On failure the caller's string keeps its former content.
    if (QV_FAILED(res))
    {
        return res;
    }
    rstrOut = szText;
    return res;
}

// Writes the address without its scope. The text is built in a local buffer and copied only when
// it fits with its terminator, so on failure the caller's buffer is untouched.
QvResult CSocketAddr::NtoA(unsigned uSize, char* pszOut) const
{
    if (pszOut == nullptr || uSize == 0)
    {
        return resFE_INVALID_ARGUMENT;
    }
    char szText[gs_uMAX_TEXT];
    unsigned uLength = 0;
    szText[0] = '\0';
    if (m_eFamily != eINET6)
    {
        char* p = szText;
        for (unsigned i = 0; i < g_uSIZE_OF_IPV4_ADDRESS; ++i)
        {
            if (i != 0)
            {
                *p++ = '.';
            }
            p = WriteDecimalByte(p, m_auAddress[i]);
        }
        *p = '\0';
        uLength = static_cast<unsigned>(p - szText);
    }
    else
    {
        // Only the first run of zero groups is shortened, not the longest. 2001:DB8:0:0:0:0:0:1
        // gives "2001:DB8::1", but 1:0:2:0:0:0:0:3 gives "1::2:0:0:0:0:3". bCompressed records
        // that "::" has been used, and bInZeroRun makes the other groups of that same run print
        // nothing.
        bool bCompressed = false;
        bool bInZeroRun = false;
        for (unsigned i = 0; i < 8; ++i)
        {
            const unsigned uGroup = (static_cast<unsigned>(m_auAddress[2 * i]) << 8) | m_auAddress[2 * i + 1];
            const bool bEndsWithColon = uLength > 0 && szText[uLength - 1] == ':';
            // Holds a colon, four digits and the terminator at most.
            char szGroup[8];
            if (uGroup != 0)
            {
                bInZeroRun = false;
                char* p = szGroup;
                if (i != 0 && !bEndsWithColon)
                {
                    *p++ = ':';
                }
                p = WriteHexGroup(p, uGroup);
                *p = '\0';
                Append(szText, sizeof(szText), &uLength, szGroup);
            }
            else if (!bCompressed)
            {
                // The first run of zero groups, even a single one, becomes "::".
                bCompressed = true;
                bInZeroRun = true;
                Append(szText, sizeof(szText), &uLength, bEndsWithColon ? ":" : "::");
            }
            else if (!bInZeroRun)
            {
                Append(szText, sizeof(szText), &uLength, bEndsWithColon ? "0" : ":0");
            }
        }
    }
    if (uLength + 1 > uSize)
    {
        return resFE_INVALID_ARGUMENT;
    }
    memcpy(pszOut, szText, uLength + 1);
    return resS_OK;
}

QvResult CSocketAddr::GetSinAddressAscii(unsigned uSize, char* pszOut, bool bWithScope) const
{
    if (pszOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    char szText[gs_uMAX_TEXT];
    if (QV_FAILED(NtoA(sizeof(szText), szText)))
    {
        return resFE_FAIL;
    }
    unsigned uLength = static_cast<unsigned>(strlen(szText));
    // Only addresses from FE80 to FEFF in their first two bytes get the suffix; others print
    // without it even when a scope is set.
    if (bWithScope && m_eFamily == eINET6 && m_auAddress[0] == 0xFE && (m_auAddress[1] & 0x80) != 0)
    {
        char szScope[16];
        // The doubled percent sign prints one '%', so scope 5 gives "%5", the form SetSinAddress
        // reads back. Ten digits, the sign and the terminator fit in the 16 characters.
        snprintf(szScope, sizeof(szScope), "%%%u", m_uScopeId);
        Append(szText, sizeof(szText), &uLength, szScope);
    }
    if (uLength + 1 > uSize)
    {
        return resFE_INVALID_ARGUMENT;
    }
    memcpy(pszOut, szText, uLength + 1);
    return resS_OK;
}

// Compares family and address only, ignoring port and scope; operator== adds those two.
bool CSocketAddr::IsEqualAddress(const CSocketAddr& rOther) const
{
    return m_eFamily == rOther.m_eFamily && memcmp(m_auAddress, rOther.m_auAddress, AddressLength(m_eFamily)) == 0;
}

bool CSocketAddr::operator==(const CSocketAddr& rOther) const
{
    // Asks GetScopeId instead of the field, so a leftover scope cannot make two equal IPv4
    // addresses differ.
    return IsEqualAddress(rOther) && m_uPort == rOther.m_uPort && GetScopeId() == rOther.GetScopeId();
}

// Rejects the unspecified address of either family and the IPv4 broadcast address. Loopback
// addresses pass.
bool CSocketAddr::IsValidAddress() const
{
    if (m_eFamily == eINET6)
    {
        // The shared address exists only between initialization and finalization; at other times
        // the comparison with zero bytes gives the same answer.
        if (ms_pSockInet6AnyAddress != nullptr)
        {
            return !IsEqualAddress(*ms_pSockInet6AnyAddress);
        }
        static const uint8_t s_auZero[g_uSIZE_OF_IPV6_ADDRESS] = {};
        return memcmp(m_auAddress, s_auZero, sizeof(s_auZero)) != 0;
    }
    return memcmp(m_auAddress, gs_uINET_ADDR_ANY, g_uSIZE_OF_IPV4_ADDRESS) != 0 &&
           memcmp(m_auAddress, gs_uINET_ADDR_BROADCAST, g_uSIZE_OF_IPV4_ADDRESS) != 0;
}

bool CSocketAddr::IsValid() const
{
    return (m_eFamily == eINET || m_eFamily == eINET6) && IsValidAddress() && m_uPort != 0;
}

bool CSocketAddr::IsInetAddressLoopback() const
{
    return m_eFamily == eINET && memcmp(m_auAddress, gs_uINET_ADDR_LOOPBACK, g_uSIZE_OF_IPV4_ADDRESS) == 0;
}

// Lets system calls write into the object. What they write reaches only the system form, so
// ConvertFromOsSpecific must be called afterwards.
CSocketAddr::operator sockaddr*()
{
    QvAssert(m_eFamily == eINET);
    return reinterpret_cast<sockaddr*>(&m_stOsAddress);
}

CSocketAddr::operator const sockaddr*() const
{
    QvAssert(m_eFamily == eINET);
    return reinterpret_cast<const sockaddr*>(&m_stOsAddress);
}

void CSocketAddr::ConvertToOsSpecific()
{
    // Clearing first zeroes the padding of sockaddr_in and leaves nothing of an earlier IPv4
    // address behind when the family is now IPv6.
    memset(&m_stOsAddress, 0, sizeof(m_stOsAddress));
    if (m_eFamily == eINET)
    {
        m_stOsAddress.sin_family = AF_INET;
        // The port is kept in host order and swapped here, while the address bytes are already in
        // network order and are copied as they are.
        m_stOsAddress.sin_port = htons(m_uPort);
        memcpy(&m_stOsAddress.sin_addr, m_auAddress, g_uSIZE_OF_IPV4_ADDRESS);
    }
}

void CSocketAddr::ConvertFromOsSpecific()
{
    // For any other family the object's own fields stay as they were.
    if (m_stOsAddress.sin_family == AF_INET)
    {
        m_eFamily = eINET;
        memcpy(m_auAddress, &m_stOsAddress.sin_addr, g_uSIZE_OF_IPV4_ADDRESS);
        m_uPort = ntohs(m_stOsAddress.sin_port);
    }
}

QvResult InitializeCSocketAddr()
{
    // Placement new builds the objects in the static storage above, so they must be ended by an
    // explicit destructor call and not by delete.
    CSocketAddr::ms_pSockInetAnyAddress = new (gs_aInetAny) CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0);
    CSocketAddr::ms_pSockInetBroadcastAddress =
        new (gs_aInetBroadcast) CSocketAddr(CSocketAddr::eINET_ADDR_BROADCAST, 0);
    CSocketAddr::ms_pSockInet6AnyAddress = new (gs_aInet6Any) CSocketAddr(CSocketAddr::eINET6_ADDR_ANY, 0);
    return resS_OK;
}

QvResult FinalizeCSocketAddr()
{
    CSocketAddr** apAddresses[] = {&CSocketAddr::ms_pSockInetAnyAddress, &CSocketAddr::ms_pSockInetBroadcastAddress,
                                   &CSocketAddr::ms_pSockInet6AnyAddress};
    for (CSocketAddr** ppAddress : apAddresses)
    {
        // Nulling each pointer makes a second call harmless and sends IsValidAddress back to its
        // own comparison.
        if (*ppAddress != nullptr)
        {
            (*ppAddress)->~CSocketAddr();
            *ppAddress = nullptr;
        }
    }
    return resS_OK;
}

CMarshaler& operator<<(CMarshaler& rMarshaler, const CSocketAddr& rAddr)
{
    // The family goes out as a fixed 32-bit number, so the format does not depend on the size of
    // the enumeration.
    const uint32_t uFamily = static_cast<uint32_t>(rAddr.m_eFamily);
    // The order and sizes of these four inserts must match the extraction operator below. The
    // system form is left out, because the reader rebuilds it.
    rMarshaler.Insert(rAddr.m_auAddress, sizeof(rAddr.m_auAddress));
    rMarshaler.Insert(&uFamily, sizeof(uFamily));
    rMarshaler.Insert(&rAddr.m_uPort, sizeof(rAddr.m_uPort));
    rMarshaler.Insert(&rAddr.m_uScopeId, sizeof(rAddr.m_uScopeId));
    return rMarshaler;
}

CMarshaler& operator>>(CMarshaler& rMarshaler, CSocketAddr& rAddr)
{
    uint32_t uFamily = 0;
    rMarshaler.Extract(rAddr.m_auAddress, sizeof(rAddr.m_auAddress));
    rMarshaler.Extract(&uFamily, sizeof(uFamily));
    rMarshaler.Extract(&rAddr.m_uPort, sizeof(rAddr.m_uPort));
    rMarshaler.Extract(&rAddr.m_uScopeId, sizeof(rAddr.m_uScopeId));
    // Any number other than that of eINET6 is read as IPv4, so the field cannot take a value
    // outside the enumeration.
    rAddr.m_eFamily = uFamily == CSocketAddr::eINET6 ? CSocketAddr::eINET6 : CSocketAddr::eINET;
    rAddr.ConvertToOsSpecific();
    return rMarshaler;
}
