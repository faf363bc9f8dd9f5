// A voice channel's SRTP module on arbitrary datagrams: each input is a sequence of records (a
// flags byte, a 2-byte big-endian length, then the bytes). Flag 1 takes the datagram as RTCP;
// flag 2 first protects it with the module's own sending key, so that unprotecting gets past the
// tag, and flag 4 then flips a bit of the protected form. Unprotecting follows in every case.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "voice_engine/core/network/DAVUModuleSRTP.h"

int32_t g_nSrtpSink = 0;

namespace
{
constexpr int kBUFFER = 1500;

struct SModule
{
    SModule() : pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1))
    {
        unsigned char auKey[DAVUModuleSRTP::kKEY_MATERIAL];
        for (int i = 0; i < DAVUModuleSRTP::kKEY_MATERIAL; ++i)
        {
            auKey[i] = static_cast<unsigned char>(i * 11 + 5);
        }
        for (bool bSend : {true, false})
        {
            bSend
                ? pModule->EnableSRTPEncrypt(false, DAVUModuleSRTP::kCipherAesCm128, 30, DAVUModuleSRTP::kAuthHmacSha1,
                                             20, 10, DAVUModuleSRTP::kEncryptionAndAuthentication, auKey)
                : pModule->EnableSRTPDecrypt(false, DAVUModuleSRTP::kCipherAesCm128, 30, DAVUModuleSRTP::kAuthHmacSha1,
                                             20, 10, DAVUModuleSRTP::kEncryptionAndAuthentication, auKey);
        }
    }
    ~SModule() { DAVUModuleSRTP::DestroyDAVUModuleSRTP(pModule); }

    DAVUModuleSRTP* pModule;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static SModule s_module;
    DAVUModuleSRTP& rModule = *s_module.pModule;
    size_t uPos = 0;
    while (uSize - uPos >= 3)
    {
        const uint8_t uFlags = puData[uPos];
        const size_t uLength = static_cast<size_t>(puData[uPos + 1] << 8 | puData[uPos + 2]);
        uPos += 3;
        const size_t uTake = uLength < uSize - uPos ? uLength : uSize - uPos;
        // The datagram in a buffer of its own size, so a read past it is caught.
        unsigned char* puIn = new unsigned char[uTake + 1];
        memcpy(puIn, puData + uPos, uTake);
        uPos += uTake;
        const bool bRtcp = (uFlags & 1) != 0;
        unsigned char auWire[kBUFFER];
        unsigned char* puWire = puIn;
        int nWire = static_cast<int>(uTake);
        if ((uFlags & 2) != 0)
        {
            int nOut = kBUFFER;
            bRtcp ? rModule.encrypt_rtcp(0, puIn, auWire, nWire, &nOut)
                  : rModule.encrypt(0, puIn, auWire, nWire, &nOut);
            puWire = auWire;
            nWire = nOut;
            if ((uFlags & 4) != 0 && nWire > 0)
            {
                auWire[(uFlags >> 3) % nWire] ^= 0x01;
            }
        }
        unsigned char auOut[kBUFFER];
        int nOut = kBUFFER;
        bRtcp ? rModule.decrypt_rtcp(0, puWire, auOut, nWire, &nOut) : rModule.decrypt(0, puWire, auOut, nWire, &nOut);
        for (int i = 0; i < nOut; ++i)
        {
            g_nSrtpSink += auOut[i];
        }
        delete[] puIn;
    }
    return 0;
}
