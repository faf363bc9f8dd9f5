// The encryption interface over the engine core; it holds the interface's reference count and
// the host's cipher.
#pragma once

#include <atomic>

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEEncryption.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVEEncryptionImpl : public DORIVEEncryption, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_EnableSRTPSend(int channel, DAVU_CipherTypes cipherType, unsigned int cipherKeyLength,
                              DAVU_AuthenticationTypes authType, unsigned int authKeyLength, unsigned int authTagLength,
                              DAVU_SecurityLevels level, const unsigned char* key) override;
    int DORIVE_DisableSRTPSend(int channel) override;
    int DORIVE_EnableSRTPReceive(int channel, DAVU_CipherTypes cipherType, unsigned int cipherKeyLength,
                                 DAVU_AuthenticationTypes authType, unsigned int authKeyLength,
                                 unsigned int authTagLength, DAVU_SecurityLevels level,
                                 const unsigned char* key) override;
    int DORIVE_DisableSRTPReceive(int channel) override;
    int DORIVE_InitEncryption(DAVU_encryption* encryptionObject) override;
    int DORIVE_SetEncryptionStatus(int channel, bool enable) override;
    int Release() override { return ReleaseInterface(_refCount, "DORIVEEncryption"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEEncryptionImpl();
    ~DORIVEEncryptionImpl() override;

private:
    // 0, or -1 with 8005 stored and traced.
    int CheckSRTPParameters(int cipherType, unsigned int cipherKeyLength, int authType, unsigned int authKeyLength,
                            unsigned int authTagLength, int level, const unsigned char* key);
    int EnableSRTP(bool send, int channel, int cipherType, unsigned int cipherKeyLength, int authType,
                   unsigned int authKeyLength, unsigned int authTagLength, int level, const unsigned char* key);

    DAVURefCount _refCount;
    // Under the API lock.
    DAVU_encryption* _encryptionPtr = nullptr;
    bool _encryptionInitialized = false;
};
