// Digest authentication arithmetic (RFC 2617) as SIP uses it: A1, A2, their MD5 hashes as
// lower-case hexadecimal text, the A2 of "auth-int" (which hashes the body) and the removal of
// a challenge value's quotation marks. The response (KD) and the header are the caller's: KD is
// QvCalculateMd5Checksum over "H(A1):nonce[:nc:cnonce:qop]:H(A2)".
//
// The output is the last argument; every function but QvCalculateMd5Checksum empties it first.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CBlob;
class CString;

// A1 = user ":" realm ":" password.
QvResult QvCreateMd5A1(const CString& rstrUserName, const CString& rstrRealm, const CString& rstrPassword,
                       CString& rstrA1);
// A2 = method ":" request URI.
QvResult QvCreateAuthA2(const CString& rstrMethod, const CString& rstrRequestUri, CString& rstrA2);
// Appends H(bytes) as 32 lower-case hexadecimal characters; 0x80000001 for null bytes.
QvResult QvCalculateMd5Checksum(const uint8_t* puData, unsigned uSize, CString& rstrOut);
// The output becomes H(A1); 0x80000001 when hashing fails.
QvResult QvGetMd5HashA1(const CString& rstrUserName, const CString& rstrRealm, const CString& rstrPassword,
                        CString& rstrHashA1);
// The output becomes method ":" URI ":" H(body); an absent or empty body hashes as no bytes.
QvResult QvCalculateAuthIntA2(const CString& rstrMethod, const CString& rstrRequestUri, const CBlob* pBody,
                              CString& rstrA2);
// Removes a leading double quote and then a trailing one; texts shorter than two characters or
// not starting with a double quote are left alone.
void RemoveQuotationMarks(CString& rstrText);
