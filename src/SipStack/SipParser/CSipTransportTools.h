// Transport identifiers shared by the SIP message model, the transport and the SIP core, and
// the static helpers that convert them and hash strings for transaction keys.
#pragma once

#include <stdint.h>

class CMarshaler;
class CString;

// Single bits, so that a set of transports fits in one integer. 0 is none or unknown.
enum ESipTransport : uint32_t
{
    eUDP = 1,  // datagram
    eTCP = 2,  // stream
    eTLS = 4   // stream, TLS over TCP
};

// A transport travels in a posted message as a 4-byte integer in machine byte order.
CMarshaler& operator<<(CMarshaler& rMarshaler, ESipTransport eTransport);
CMarshaler& operator>>(CMarshaler& rMarshaler, ESipTransport& reTransport);

class CSipTransportTools
{
public:
    // h = h * 5 + b over the bytes, each read as a signed char; wraps modulo 2^32.
    static uint32_t Hash(const char* pcData, unsigned int uSize);
    static uint32_t Hash(const char* pszText);

    // "UDP", "TCP" or "TLS"; null for any other value (0 and combinations included).
    static const char* ConvertTransportId(ESipTransport eTransport);
    // The name compared ignoring case; 0 when it is none of the three.
    static ESipTransport ConvertTransportId(const CString& rstrTransport);
};
