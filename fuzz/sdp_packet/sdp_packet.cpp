// Received SDP bodies on arbitrary input: parsed with their length, validated and written; a body
// written once reads back and is written the same (one that held text which cannot round-trip at
// least after it was read back and written once more); a valid body is answered from fixed local
// capabilities and the answer is verified against it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "Framework/Cap/CBlob.h"
#include "Sdp/SdpMgmt/CSdpCapabilitiesMgr.h"
#include "Sdp/SdpParser/CSdpFmtpIlbc.h"
#include "Sdp/SdpParser/CSdpFmtpRedundancy.h"
#include "Sdp/SdpParser/CSdpFmtpTelEvent.h"
#include "Sdp/SdpParser/CSdpFmtpZudi.h"
#include "Sdp/SdpParser/CSdpPacket.h"

namespace
{
const char g_szLocal[] =
    "v=0\r\n"
    "o=- 1 1 IN IP4 192.0.2.2\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.2\r\n"
    "t=0 0\r\n"
    "a=group:ANAT 1 2\r\n"
    "m=audio 5004 RTP/AVP 0 8 18 97 101 115 100\r\n"
    "a=mid:1\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=rtpmap:97 iLBC/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=rtpmap:115 ZUDI/16000\r\n"
    "a=rtpmap:100 red/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=fmtp:97 mode=20\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=fmtp:115 ibitrate=20000;maxrate=32000\r\n"
    "a=fmtp:100 0/8\r\n"
    "a=ptime:20\r\n"
    "a=mptime:20 - 30 20 - 20 -\r\n"
    "a=rtcp-mux\r\n"
    "m=audio 5006 RTP/AVP 0 8\r\n"
    "c=IN IP6 2001:db8::2\r\n"
    "a=mid:2\r\n"
    "m=audio 5008 RTP/SAVP 0 8\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4\r\n"
    "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\r\n"
    "m=video 5010 RTP/AVP 34 110\r\n"
    "a=rtpmap:110 h224/4800\r\n"
    "a=recvonly\r\n";

const CSdpCapabilitiesMgr& Local()
{
    static CSdpCapabilitiesMgr* s_pLocal = [] {
        CSdpPacket packet;
        int nResult = 0;
        packet.Parse(reinterpret_cast<const unsigned char*>(g_szLocal), sizeof(g_szLocal) - 1, nResult);
        if (nResult != 0 || !packet.IsValid())
        {
            abort();
        }
        CSdpCapabilitiesMgr* pLocal = new CSdpCapabilitiesMgr();
        pLocal->CopyCapsFromPacket(packet);
        return pLocal;
    }();
    return *s_pLocal;
}

// A key lifetime of 2^64 or more is read as none and not written, so a session parameter "|..."
// that followed it comes back as that key's lifetime or MKI. Only a key with a "|" part ends before
// a "|", and only that lifetime leaves it with neither.
bool HasDroppedLifetime(const CSdpFieldAttributeCrypto& rCrypto)
{
    const CCryptoKeyParamList& rKeys = rCrypto.GetKeyParams();
    const CCryptoKeyParam* pLastKey = rKeys.GetSize() != 0 ? rKeys[rKeys.GetSize() - 1] : nullptr;
    const CCryptoSessionParam* pFirstSession = rCrypto.GetSessionParams()[0];
    return pLastKey != nullptr && pFirstSession != nullptr && pLastKey->GetLifetime() == 0 &&
           pLastKey->GetMkiLength() == 0 && pFirstSession->GetName().CStr()[0] == '|';
}

// An fmtp takes the class of the rtpmap of its format read before it, its format read as a number
// with an optional sign. After the whole media only red and telephone-event fmtps whose format is
// plain digits are turned into their classes; any other stays plain text. Written after that rtpmap,
// such an fmtp is read back as the typed fmtp, which rebuilds its text, does not validate, or refuses
// it with the body.
bool IsPlainFmtpOfTypedFormat(const CSdpLevelMedia& rMedia, const CSdpFieldAttributeFmtp& rFmtp)
{
    if (rFmtp.GetFmtpType() != CSdpFieldAttributeFmtp::eFMTP_GENERIC)
    {
        return false;
    }
    const std::string strText = std::string(rFmtp.GetMediaFormatString().CStr()) + " " + rFmtp.GetValue() + "\r\n";
    std::unique_ptr<CSdpFieldAttributeFmtp> pTyped;
    switch (rMedia.GetNextEncoding(strText.c_str()))
    {
    case CSdpParser::eRED: pTyped = std::make_unique<CSdpFmtpRedundancy>(); break;
    case CSdpParser::eTELEPHONE_EVENT: pTyped = std::make_unique<CSdpFmtpTelEvent>(); break;
    case CSdpParser::eILBC: pTyped = std::make_unique<CSdpFmtpIlbc>(CSdpFieldAttributeFmtp::eFMTP_ILBC); break;
    case CSdpParser::eZUDI: pTyped = std::make_unique<CSdpFmtpZudi>(CSdpFieldAttributeFmtp::eFMTP_ZUDI); break;
    default: return false;
    }
    const char* psz = strText.c_str();
    int nResult = 0;
    const int nStatus = pTyped->Parse(psz, nResult);
    if (nResult < 0)
    {
        return true;
    }
    // Text the typed fmtp passes over without an error is kept plain on reading back too.
    return nStatus != 0 && (!pTyped->Validate() || strcmp(pTyped->GetValue(), rFmtp.GetValue()) != 0);
}

// Text that, as the parser is meant to read and write it, cannot survive a written round trip.
bool CannotRoundTrip(const CSdpPacket& rPacket)
{
    const CVector<CSdpLevelMedia>& rMedias = rPacket.GetSessionLevel().GetMedias();
    for (unsigned uMedia = 0; uMedia < rMedias.GetSize(); ++uMedia)
    {
        const CSdpLevelMedia& rMedia = rMedias[uMedia];
        for (unsigned u = 0; u < rMedia.GetCryptos().GetSize(); ++u)
        {
            if (HasDroppedLifetime(rMedia.GetCryptos()[u]))
            {
                return true;
            }
        }
        for (unsigned u = 0; u < rMedia.GetFmtps().GetSize(); ++u)
        {
            if (IsPlainFmtpOfTypedFormat(rMedia, *rMedia.GetFmtps()[u]))
            {
                return true;
            }
        }
    }
    return false;
}

std::string Written(CSdpPacket& rPacket)
{
    CBlob blob;
    rPacket.Serialize(blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

[[noreturn]] void ReportRoundTrip(const std::string& rstrWritten, CSdpPacket& rAgain, int nResult)
{
    fprintf(stderr, "written:\n%s\nread back: result %d valid %d\n%s\n", rstrWritten.c_str(), nResult,
            rAgain.IsValid() ? 1 : 0, rAgain.IsValid() ? Written(rAgain).c_str() : "");
    abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize > 0x10000)
    {
        return 0;
    }
    // The first byte switches the process-wide VAD negotiation.
    CSdpCapabilitiesMgr::ms_bEnableVadNegotiation = uSize != 0 && (puData[0] & 1) != 0;
    CSdpPacket packet;
    int nResult = 0;
    packet.Parse(puData, uSize, nResult);
    if (nResult < 0 || !packet.IsValid())
    {
        return 0;
    }
    const std::string strWritten = Written(packet);

    CSdpPacket again;
    again.Parse(reinterpret_cast<const unsigned char*>(strWritten.data()), strWritten.size(), nResult);
    if (nResult < 0 || !again.IsValid() || Written(again) != strWritten)
    {
        if (!CannotRoundTrip(packet))
        {
            ReportRoundTrip(strWritten, again, nResult);
        }
        // The text written from what was read back no longer holds what cannot round-trip: it must.
        if (nResult >= 0 && again.IsValid())
        {
            const std::string strSecond = Written(again);
            CSdpPacket third;
            third.Parse(reinterpret_cast<const unsigned char*>(strSecond.data()), strSecond.size(), nResult);
            if (nResult < 0 || !third.IsValid() || Written(third) != strSecond)
            {
                ReportRoundTrip(strSecond, third, nResult);
            }
        }
    }

    CSdpCapabilitiesMgr offer;
    offer.CopyCapsFromPacket(packet);
    CSdpCapabilitiesMgr answer;
    answer.GenerateAnswer(offer, Local(), &nResult);
    CSdpPacket answerPacket;
    answer.CreateSdpPacket("192.0.2.2", nullptr, "1", answerPacket, &nResult);
    if (answerPacket.IsValid())
    {
        Written(answerPacket);
    }
    offer.VerifyAnswer(answer, &nResult);
    CSdpCapabilitiesMgr self(offer);
    offer.VerifyAnswer(self, &nResult);
    return 0;
}
