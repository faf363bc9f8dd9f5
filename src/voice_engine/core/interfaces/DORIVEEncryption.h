// The engine's encryption interface: SRTP per channel and direction, or the host's own cipher.
#pragma once

class DAVU_encryption;

// The SRTP module's values, handed on unchanged.
enum DAVU_CipherTypes
{
    kSrtpCipherNull = 0,
    kSrtpCipherAesCm128 = 1
};

enum DAVU_AuthenticationTypes
{
    kSrtpAuthNull = 0,
    kSrtpAuthHmacSha1 = 3
};

enum DAVU_SecurityLevels
{
    kSrtpNoProtection = 0,
    kSrtpEncryption = 1,
    kSrtpAuthentication = 2,
    kSrtpEncryptionAndAuthentication = 3
};

class DORIVEEncryption
{
public:
    // key: the 16-byte master key followed by the 14-byte master salt. Authentication is
    // required: levels 2 and 3 with HMAC-SHA1 and a tag of 4 to 20 bytes.
    virtual int DORIVE_EnableSRTPSend(int channel, DAVU_CipherTypes cipherType, unsigned int cipherKeyLength,
                                      DAVU_AuthenticationTypes authType, unsigned int authKeyLength,
                                      unsigned int authTagLength, DAVU_SecurityLevels level,
                                      const unsigned char* key) = 0;
    virtual int DORIVE_DisableSRTPSend(int channel) = 0;
    virtual int DORIVE_EnableSRTPReceive(int channel, DAVU_CipherTypes cipherType, unsigned int cipherKeyLength,
                                         DAVU_AuthenticationTypes authType, unsigned int authKeyLength,
                                         unsigned int authTagLength, DAVU_SecurityLevels level,
                                         const unsigned char* key) = 0;
    virtual int DORIVE_DisableSRTPReceive(int channel) = 0;
    // The host's cipher for every channel; null detaches it from every channel but leaves SRTP.
    virtual int DORIVE_InitEncryption(DAVU_encryption* encryptionObject) = 0;
    virtual int DORIVE_SetEncryptionStatus(int channel, bool enable) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEEncryption() {}
};
