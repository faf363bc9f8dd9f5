// Short unique texts for the SIP stack (Via branches, tags, client nonces, call identifiers):
// the lower-case hexadecimal digest of the caller's text joined with the up-time clock, a
// process-wide counter and 16 bytes of the secure generator.
//
// The secure bytes make the values unguessable: a value is never cut below 16 characters
// (64 bits), and when the secure generator cannot give bytes the value is empty rather than
// predictable.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/Basic/Result.h"
#include "Framework/Crypto/CHash.h"

class CBlob;
class CString;

class CUuidGeneratorTarvoFw
{
public:
    // Shortest value Generate hands out when asked to cut (16 hexadecimal digits, 64 bits).
    static const unsigned uMIN_CUT_LENGTH = 16;
    // Secure bytes mixed into every value.
    static const unsigned uRANDOM_BYTES = 16;

    // alg 1 MD5 (32 characters), 2 SHA-1 (40 characters); any other value gives the empty text.
    // A maxLen that is not 0 and below the length cuts the value to max(maxLen, 16) characters.
    void Generate(CHash::EAlgorithm eAlgorithm, const CString& rstrText, unsigned uMaxLen, CString& rstrOut) const;
    // The digest step alone; the digest stays empty for an unknown algorithm or when the secure
    // generator fails.
    void Hash(CHash::EAlgorithm eAlgorithm, const CString& rstrText, CBlob& rDigest) const;
    // Two lower-case hexadecimal digits per byte.
    void ConvertToHexAscii(const CBlob& rDigest, CString& rstrOut) const;
    // The first uNewLength characters (uNewLength must be below the length).
    void Cut(const CString& rstrData, unsigned uNewLength, CString& rstrOut) const;

    static std::atomic<uint32_t> ms_uCounter;
};

QvResult InitializeCUuidGeneratorTarvoFw();
QvResult FinalizeCUuidGeneratorTarvoFw();
