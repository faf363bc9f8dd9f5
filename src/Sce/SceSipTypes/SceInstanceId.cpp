/*
 * Builds a version-1 UUID URN from a time value, a clock sequence and a node text; the generating
 * function draws two random bytes as the clock sequence and leaves the layout to the formatting
 * one.
 */
#include "Sce/SceSipTypes/SceInstanceId.h"

#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"

void FormatInstanceId(const CString& rstrNode, unsigned long long uTime, uint16_t uClockSequence, CString& rstrOut)
{
    CString strNode;
    for (unsigned u = 0; u < rstrNode.GetSize(); ++u)
    {
        const char c = rstrNode.CStr()[u];
        if (c != ':')
        {
            strNode = strNode + c;
        }
    }
    const unsigned uTimeLow = static_cast<unsigned>(uTime & 0xFFFFFFFFull);
    const unsigned uTimeMid = static_cast<unsigned>((uTime >> 32) & 0xFFFFu);
    // Time bits 48 to 59 fill the low three digits and 0x1000 puts version 1 in the top one:
    // 0x01EE gives 11ee.
    const unsigned uTimeHighAndVersion = static_cast<unsigned>((uTime >> 48) & 0x0FFFu) + 0x1000u;
    // Six bits plus 0x80 keep this byte between 80 and bf, the UUID variant: sequence 0xFFFF gives
    // bf, then ff.
    const unsigned uClockHigh = ((uClockSequence >> 8) & 0x3Fu) + 0x80u;
    const unsigned uClockLow = uClockSequence & 0xFFu;
    CString strOut;
    strOut.Format(0, "urn:uuid:%08x-%04x-%04x-%02x%02x-%s", uTimeLow, uTimeMid, uTimeHighAndVersion, uClockHigh,
                  uClockLow, strNode.CStr());
    rstrOut = strOut;
}

void GenerateInstanceId(const CString& rstrNode, unsigned long long uTime, CString& rstrOut)
{
    uint8_t auSeed[CSecureSeedTarvoFw::uSEED_SIZE] = {};
    uint8_t auClock[2] = {};
    if (QV_SUCCEEDED(CSecureSeedTarvoFw::GenerateSeed(auSeed)))
    {
        CSecurePrngTarvoFw::SetSeed(sizeof(auSeed), auSeed);
    }
    CSecurePrngTarvoFw::Generate(sizeof(auClock), auClock);
    FormatInstanceId(rstrNode, uTime, static_cast<uint16_t>((auClock[0] << 8) | auClock[1]), rstrOut);
}
