// Received SDP bodies on arbitrary input: parsed with their length, validated and written; a body
// written once reads back and is written the same; a valid body is answered from fixed local
// capabilities and the answer is verified against it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Sdp/SdpMgmt/CSdpCapabilitiesMgr.h"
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
// that followed it comes back as that key's lifetime or MKI: such a line cannot round-trip. Only a
// key with a "|" part ends before a "|", and only that lifetime leaves it with neither.
bool HasDroppedLifetime(const CSdpPacket& rPacket)
{
    const CVector<CSdpLevelMedia>& rMedias = rPacket.GetSessionLevel().GetMedias();
    for (unsigned uMedia = 0; uMedia < rMedias.GetSize(); ++uMedia)
    {
        const CVector<CSdpFieldAttributeCrypto>& rCryptos = rMedias[uMedia].GetCryptos();
        for (unsigned u = 0; u < rCryptos.GetSize(); ++u)
        {
            const CCryptoKeyParamList& rKeys = rCryptos[u].GetKeyParams();
            const CCryptoKeyParam* pLastKey = rKeys.GetSize() != 0 ? rKeys[rKeys.GetSize() - 1] : nullptr;
            const CCryptoSessionParam* pFirstSession = rCryptos[u].GetSessionParams()[0];
            if (pLastKey != nullptr && pFirstSession != nullptr && pLastKey->GetLifetime() == 0 &&
                pLastKey->GetMkiLength() == 0 && pFirstSession->GetName().CStr()[0] == '|')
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
    if ((nResult < 0 || !again.IsValid() || Written(again) != strWritten) && !HasDroppedLifetime(packet))
    {
        fprintf(stderr, "written once:\n%s\nread back: result %d valid %d\n%s\n", strWritten.c_str(), nResult,
                again.IsValid() ? 1 : 0, again.IsValid() ? Written(again).c_str() : "");
        abort();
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
