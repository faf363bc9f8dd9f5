#include "voice_engine/core/DORIVEEncryptionImpl.h"

#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

namespace
{
constexpr unsigned int kMIN_CIPHER_KEY = 16;
constexpr unsigned int kMAX_CIPHER_KEY = 256;
constexpr unsigned int kMAX_HMAC_SHA1 = 20;
// Shorter tags are forged too easily.
constexpr unsigned int kMIN_HMAC_SHA1_TAG = 4;
}  // namespace

DORIVEEncryptionImpl::DORIVEEncryptionImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEncryptionImpl::DORIVEEncryptionImpl() - ctor");
}

DORIVEEncryptionImpl::~DORIVEEncryptionImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEncryptionImpl::~DORIVEEncryptionImpl() - dtor");
}

int DORIVEEncryptionImpl::CheckSRTPParameters(int cipherType, unsigned int cipherKeyLength, int authType,
                                              unsigned int authKeyLength, unsigned int authTagLength, int level,
                                              const unsigned char* key)
{
    const bool bCipherFree = cipherType == kSrtpCipherNull && cipherKeyLength == 0;
    // Every accepted level authenticates: a packet nobody can check is never let in or out.
    if ((level != kSrtpAuthentication && level != kSrtpEncryptionAndAuthentication) || authType == kSrtpAuthNull ||
        (level == kSrtpAuthentication && !bCipherFree))
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  Invalid input argument");
    }
    if (level == kSrtpEncryptionAndAuthentication &&
        (cipherKeyLength < kMIN_CIPHER_KEY || cipherKeyLength > kMAX_CIPHER_KEY))
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  Invalid cipher key length");
    }
    if (authType == kSrtpAuthHmacSha1 &&
        (authKeyLength > kMAX_HMAC_SHA1 || authTagLength > kMAX_HMAC_SHA1 || authTagLength < kMIN_HMAC_SHA1_TAG))
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  Invalid auth key or tag length");
    }
    if (key == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  key NULL pointer");
    }
    return 0;
}

int DORIVEEncryptionImpl::EnableSRTP(bool send, int channel, int cipherType, unsigned int cipherKeyLength, int authType,
                                     unsigned int authKeyLength, unsigned int authTagLength, int level,
                                     const unsigned char* key)
{
    CApiCall api(*this, kApiLock,
                 "%s(channel=%i, cipherType=%i, cipherKeyLength=%i, authType=%i, authKeyLength=%i, authTagLength=%i, "
                 "level=%i, key=?)",
                 send ? "EnableSRTPSend" : "EnableSRTPReceive", channel, cipherType, static_cast<int>(cipherKeyLength),
                 authType, static_cast<int>(authKeyLength), static_cast<int>(authTagLength), level);
    if (CheckChannel(channel) != 0 ||
        CheckSRTPParameters(cipherType, cipherKeyLength, authType, authKeyLength, authTagLength, level, key) != 0)
    {
        return -1;
    }
    // The module takes no more than its key store: larger lengths fail there.
    const int nCipherKey =
        cipherKeyLength > kMAX_CIPHER_KEY ? static_cast<int>(kMAX_CIPHER_KEY) : static_cast<int>(cipherKeyLength);
    VEchannelState* pChannel = ChannelState(channel);
    const int nResult =
        send ? pChannel->EnableSRTPEncrypt(cipherType, nCipherKey, authType, static_cast<int>(authKeyLength),
                                           static_cast<int>(authTagLength), level, key)
             : pChannel->EnableSRTPDecrypt(cipherType, nCipherKey, authType, static_cast<int>(authKeyLength),
                                           static_cast<int>(authTagLength), level, key);
    if (nResult != 0)
    {
        return Fail(kVeSrtpSwitchRefused, DAVU::kTraceError,
                    send ? "  Failed to enable SRTP encryption" : "  Failed to enable SRTP decryption");
    }
    Trace(DAVU::kTraceStateInfo,
          send ? "  SRTP encryption is enabled for sending" : "  SRTP encryption is enabled for receiving");
    return 0;
}

int DORIVEEncryptionImpl::DORIVE_EnableSRTPSend(int channel, DAVU_CipherTypes cipherType, unsigned int cipherKeyLength,
                                                DAVU_AuthenticationTypes authType, unsigned int authKeyLength,
                                                unsigned int authTagLength, DAVU_SecurityLevels level,
                                                const unsigned char* key)
{
    return EnableSRTP(true, channel, cipherType, cipherKeyLength, authType, authKeyLength, authTagLength, level, key);
}

int DORIVEEncryptionImpl::DORIVE_EnableSRTPReceive(int channel, DAVU_CipherTypes cipherType,
                                                   unsigned int cipherKeyLength, DAVU_AuthenticationTypes authType,
                                                   unsigned int authKeyLength, unsigned int authTagLength,
                                                   DAVU_SecurityLevels level, const unsigned char* key)
{
    return EnableSRTP(false, channel, cipherType, cipherKeyLength, authType, authKeyLength, authTagLength, level, key);
}

int DORIVEEncryptionImpl::DORIVE_DisableSRTPSend(int channel)
{
    CApiCall api(*this, kApiLock, "DisableSRTPSend(channel=%i)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (ChannelState(channel)->DisableSRTPEncrypt() != 0)
    {
        return Fail(kVeSrtpSwitchRefused, DAVU::kTraceError, "  Failed to disable SRTP");
    }
    Trace(DAVU::kTraceStateInfo, "  SRTP encryption is disabled for sending");
    return 0;
}

int DORIVEEncryptionImpl::DORIVE_DisableSRTPReceive(int channel)
{
    CApiCall api(*this, kApiLock, "DisableSRTPReceive(channel=%i)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (ChannelState(channel)->DisableSRTPDecrypt() != 0)
    {
        return Fail(kVeSrtpSwitchRefused, DAVU::kTraceError, "  Failed to disable SRTP decryption");
    }
    Trace(DAVU::kTraceStateInfo, "  SRTP encryption is disabled for receiving");
    return 0;
}

int DORIVEEncryptionImpl::DORIVE_InitEncryption(DAVU_encryption* encryptionObject)
{
    CApiCall api(*this, kApiLock, "InitEncryption(encryptionObject=?)");
    _encryptionPtr = encryptionObject;
    _encryptionInitialized = encryptionObject != nullptr;
    if (encryptionObject == nullptr)
    {
        for (int channel = 0; channel < kMAX_CHANNELS; ++channel)
        {
            VEchannelState* pChannel = ChannelState(channel);
            if (pChannel != nullptr)
            {
                pChannel->SetHostEncryption(nullptr, false);
            }
        }
    }
    Trace(DAVU::kTraceStateInfo, "  encryption is initialized");
    return 0;
}

int DORIVEEncryptionImpl::DORIVE_SetEncryptionStatus(int channel, bool enable)
{
    CApiCall api(*this, kApiLock, "SetEncryptionStatus(channel=%d, enable=%d)", channel, enable);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (!_encryptionInitialized || _encryptionPtr == nullptr)
    {
        return Fail(kVeEncryptionNotInitialized, DAVU::kTraceError, "  Encryption not initialized");
    }
    ChannelState(channel)->SetHostEncryption(_encryptionPtr, enable);
    Trace(DAVU::kTraceStateInfo, "  encryption is %s", enable ? "enabled" : "disabled");
    return 0;
}
