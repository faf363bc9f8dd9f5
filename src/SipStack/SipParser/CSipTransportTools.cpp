/*
 * Converts transport identifiers to and from their names and their marshaled form, and hashes byte
 * strings. Both name conversions rest on the same switch, since the lookup by name compares its
 * text with what the lookup by value returns.
 */
#include "SipStack/SipParser/CSipTransportTools.h"

#include <string.h>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipParserTrace.h"

static_assert(sizeof(ESipTransport) == 4, "a transport travels as 4 bytes");

CMarshaler& operator<<(CMarshaler& rMarshaler, ESipTransport eTransport)
{
    const uint32_t uValue = eTransport;
    rMarshaler.Insert(&uValue, sizeof(uValue));
    return rMarshaler;
}

CMarshaler& operator>>(CMarshaler& rMarshaler, ESipTransport& reTransport)
{
    uint32_t uValue = 0;
    rMarshaler.Extract(&uValue, sizeof(uValue));
    // The number is taken as it comes, without a check against the three enumerators.
    reTransport = static_cast<ESipTransport>(uValue);
    return rMarshaler;
}

uint32_t CSipTransportTools::Hash(const char* pcData, unsigned int uSize)
{
    uint32_t uHash = 0;
    for (unsigned int i = 0; i < uSize; ++i)
    {
        // Bytes from 0x80 up count as negative values, as a signed char reads them.
        const int32_t nByte = static_cast<signed char>(pcData[i]);
        // For "ab" this gives 97 * 5 + 98 = 583; a single byte 0xFF counts as -1 and gives
        // 0xFFFFFFFF.
        uHash = uHash * 5 + static_cast<uint32_t>(nByte);
    }
    return uHash;
}

uint32_t CSipTransportTools::Hash(const char* pszText)
{
    if (pszText == nullptr)
    {
        // The same value as for an empty text.
        return 0;
    }
    return Hash(pszText, static_cast<unsigned int>(strlen(pszText)));
}

const char* CSipTransportTools::ConvertTransportId(ESipTransport eTransport)
{
    switch (static_cast<uint32_t>(eTransport))
    {
    case eUDP: return "UDP";
    case eTCP: return "TCP";
    case eTLS: return "TLS";
    default: return nullptr;
    }
}

ESipTransport CSipTransportTools::ConvertTransportId(const CString& rstrTransport)
{
    QvTrace8(0, &g_stSipStackSipTransportCSipTransportTools,
             "CSipTransportTools(static)::ConvertTransportId-rstrTransport=%s", rstrTransport.CStr());
    static const ESipTransport s_aeTransport[] = {eUDP, eTCP, eTLS};
    for (ESipTransport eTransport : s_aeTransport)
    {
        // The length 3 fits all three names, so a new transport with a longer name needs its own
        // length here.
        if (CToken::IsEqualNoCase(rstrTransport.CStr(), rstrTransport.GetSize(), ConvertTransportId(eTransport), 3))
        {
            return eTransport;
        }
    }
    return static_cast<ESipTransport>(0);
}
