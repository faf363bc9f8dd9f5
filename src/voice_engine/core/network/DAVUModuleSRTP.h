// A channel's SRTP and SRTCP protection through libsrtp2, as an encryption object of the
// engine: one record per direction (protect for outgoing packets, unprotect for incoming), each
// keyed on its own and given a libsrtp2 context by its first packet. Every direction that is
// switched on needs authentication from its caller, keeps the key only while on, and drops
// what it cannot transform.
#pragma once

#include <stdint.h>

#include "voice_engine/core/network/DAVU_encryption.h"
#include "voice_engine/platform/DAVUModule.h"

class DAVUCriticalSection;

class DAVUModuleSRTP : public DAVUModule, public DAVU_encryption
{
public:
    // libsrtp2's own identifiers.
    enum CipherTypes
    {
        kCipherNull = 0,
        kCipherAesCm128 = 1
    };
    enum AuthenticationTypes
    {
        kAuthNull = 0,
        kAuthHmacSha1 = 3
    };
    enum SecurityLevels
    {
        kNoProtection = 0,
        kEncryption = 1,
        kAuthentication = 2,
        kEncryptionAndAuthentication = 3
    };
    // The master key followed by the master salt.
    static constexpr int kKEY_MATERIAL = 30;

    static DAVUModuleSRTP* CreateDAVUModuleSRTP(long id);
    static void DestroyDAVUModuleSRTP(DAVUModuleSRTP* module);

    virtual int EnableSRTPEncrypt(bool rtcpInClear, CipherTypes cipherType, long cipherKeyLen,
                                  AuthenticationTypes authType, long authKeyLength, long authTagLength,
                                  SecurityLevels level, const unsigned char* key) = 0;
    virtual int EnableSRTPDecrypt(bool rtcpInClear, CipherTypes cipherType, long cipherKeyLen,
                                  AuthenticationTypes authType, long authKeyLength, long authTagLength,
                                  SecurityLevels level, const unsigned char* key) = 0;
    virtual int DisableSRTPEncrypt() = 0;
    virtual int DisableSRTPDecrypt() = 0;
    virtual bool SRTPEncrypt() = 0;
    virtual bool SRTPDecrypt() = 0;

    // Enabled directions of every module in the process: libsrtp2 is up while this is above 0.
    static int ActiveDirections();

protected:
    ~DAVUModuleSRTP() override {}
};
