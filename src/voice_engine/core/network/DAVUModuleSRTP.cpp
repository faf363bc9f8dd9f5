/*
 * Encrypts and decrypts a channel's RTP and RTCP packets with libsrtp2, holding two independent
 * directions, one that protects and one that unprotects. Enabling a direction checks and stores
 * its settings and counts it against the process-wide library, which starts with the first
 * direction and shuts down with the last. The libsrtp2 context is made later, by the first packet
 * that needs it, and then serves RTP and RTCP alike. The packet calls share one routine, which
 * reports failure only by a length of 0. The module's lock guards both directions; the kernel lock
 * is taken inside it, so code holding the kernel lock must not take a module lock.
 */
#include "voice_engine/core/network/DAVUModuleSRTP.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <srtp2/srtp.h>

#include <initializer_list>
#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
constexpr const char kVERSION[] = "DAVUModuleSRTP 1.0.1";
// Bounds the cipher key length accepted by Enable and sizes the stored key. It must not fall below
// kKEY_MATERIAL, the number of bytes copied in.
constexpr int kKEY_STORE = 64;
// Packets on the wire never pass this, protected or not.
constexpr int kMAX_PACKET = 1500;
// These minimums also cover the SSRC that BuildContext reads: bytes 8 to 11 of an RTP packet, 4 to
// 7 of an RTCP packet.
constexpr int kMIN_RTP = 12;
constexpr int kMIN_RTCP = 8;
// The SRTCP trailer besides the tag: E flag and index.
constexpr int kSRTCP_INDEX = 4;
// How far an RTP packet may lag behind the newest one: once index 1000 has been accepted, 873 is
// still checked against the window, while 872 is refused as too old.
constexpr unsigned long kREPLAY_WINDOW = 128;

// libsrtp2 is one per process: its start, its shutdown and the count of directions that need
// it change together.
DAVUCriticalSection& KernelLock()
{
    // Never freed: a module may end its direction while the process ends.
    static DAVUCriticalSection* const s_pLock = DAVUCriticalSection::CreateCriticalSection();
    return *s_pLock;
}
// Counts enabled directions over all modules of the process; read and changed only under
// KernelLock().
int g_activeDirections = 0;

void Wipe(unsigned char* p, size_t n)
{
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead,
    // which it may do with a memset on memory that is not read again.
    volatile unsigned char* pv = p;
    while (n-- != 0)
    {
        *pv++ = 0;
    }
}

uint32_t ReadBe32(const unsigned char* p)
{
    // The casts come before the shifts because a byte is promoted to signed int, where a top byte
    // of 0x80 or more would not fit after 24 places. Bytes 00 00 01 02 give 258.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// One direction's settings and state. The context stays null from Enable until the first packet
// that needs it, and is null again after Disable.
struct SDirection
{
    bool enabled = false;
    bool protectRtcp = true;
    srtp_t context = nullptr;
    int cipherType = 0;
    int cipherKeyLen = 0;
    int authType = 0;
    int authKeyLen = 0;
    int authTagLen = 0;
    int level = 0;
    unsigned char key[kKEY_STORE] = {};

    // Clears the settings and wipes the key, but leaves enabled, context and protectRtcp alone;
    // Disable has dealt with the first two before it calls this.
    void Forget()
    {
        cipherType = cipherKeyLen = authType = authKeyLen = authTagLen = level = 0;
        Wipe(key, sizeof(key));
    }
};

class DAVUModuleSRTPImpl final : public DAVUModuleSRTP
{
public:
    explicit DAVUModuleSRTPImpl(long id) : _lock(DAVUCriticalSection::CreateCriticalSection()), _id(id)
    {
        Trace(DAVU::kTraceMemory, "Created");
    }
    ~DAVUModuleSRTPImpl() override;

    // False when the lock could not be made. The factory checks this before handing the module
    // out, since the other methods use the lock without testing it.
    bool Valid() const { return _lock != nullptr; }

    int Version(char* version, unsigned long& remaining, unsigned long& position) const override;
    int ChangeUniqueId(long id) override;
    // There is no periodic work: the interval is a constant and Process does nothing.
    int TimeUntilNextProcess() override { return 100; }
    int Process() override { return 0; }

    int EnableSRTPEncrypt(bool rtcpInClear, CipherTypes cipherType, long cipherKeyLen, AuthenticationTypes authType,
                          long authKeyLength, long authTagLength, SecurityLevels level,
                          const unsigned char* key) override
    {
        Trace(DAVU::kTraceModuleCall, "EnableSRTPEncrypt(cipher_type:%d, auth_type:%d)", cipherType, authType);
        return Enable(_protect, "EnableSRTPEncrypt", rtcpInClear, cipherType, cipherKeyLen, authType, authKeyLength,
                      authTagLength, level, key);
    }
    int EnableSRTPDecrypt(bool rtcpInClear, CipherTypes cipherType, long cipherKeyLen, AuthenticationTypes authType,
                          long authKeyLength, long authTagLength, SecurityLevels level,
                          const unsigned char* key) override
    {
        Trace(DAVU::kTraceModuleCall, "EnableSRTPDecrypt(cipher_type:%d, auth_type:%d)", cipherType, authType);
        return Enable(_unprotect, "EnableSRTPDecrypt", rtcpInClear, cipherType, cipherKeyLen, authType, authKeyLength,
                      authTagLength, level, key);
    }
    int DisableSRTPEncrypt() override
    {
        Trace(DAVU::kTraceModuleCall, "DisableSRTPEncrypt()");
        return Disable(_protect);
    }
    int DisableSRTPDecrypt() override
    {
        Trace(DAVU::kTraceModuleCall, "DisableSRTPDecrypt()");
        return Disable(_unprotect);
    }
    bool SRTPEncrypt() override;
    bool SRTPDecrypt() override;

    // The four packet calls ignore their first argument. On entry *bytesOut holds the room in out,
    // on return the bytes written, or 0 if the packet was refused.
    void encrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Transform(_protect, false, in, out, bytesIn, bytesOut);
    }
    void decrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Transform(_unprotect, false, in, out, bytesIn, bytesOut);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Transform(_protect, true, in, out, bytesIn, bytesOut);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override
    {
        Transform(_unprotect, true, in, out, bytesIn, bytesOut);
    }

private:
    // The format attribute counts the implicit this as argument 1, so the format is argument 3 and
    // its values start at 4.
    void Trace(DAVU::TraceLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    int Enable(SDirection& dir, const char* szName, bool rtcpInClear, int cipherType, long cipherKeyLen, int authType,
               long authKeyLength, long authTagLength, int level, const unsigned char* key);
    int Disable(SDirection& dir);
    bool BuildContext(SDirection& dir, bool rtcp, const unsigned char* in, int bytesIn);
    void Transform(SDirection& dir, bool rtcp, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut);
    bool IsProtect(const SDirection& dir) const { return &dir == &_protect; }

    DAVUCriticalSection* _lock;
    long _id;
    SDirection _protect;
    SDirection _unprotect;
};

void DAVUModuleSRTPImpl::Trace(DAVU::TraceLevel level, const char* format, ...) const
{
    char szText[256];
    va_list args;
    va_start(args, format);
    vsnprintf(szText, sizeof(szText), format, args);
    va_end(args);
    // The finished text goes through "%s" so that a percent sign in it is not taken as a format
    // again. Text beyond 255 characters is cut.
    DAVUTrace::Add(level, DAVU::kTraceSrtp, _id, "%s", szText);
}

// Disable takes the module's lock, so the lock is deleted only after both directions have ended. A
// module whose lock could not be made has no enabled direction and never reaches that call.
DAVUModuleSRTPImpl::~DAVUModuleSRTPImpl()
{
    for (SDirection* pDir : {&_protect, &_unprotect})
    {
        if (pDir->enabled)
        {
            Disable(*pDir);
        }
        else if (pDir->context != nullptr)
        {
            srtp_dealloc(pDir->context);
        }
    }
    delete _lock;
    Trace(DAVU::kTraceMemory, "Destroyed");
}

int DAVUModuleSRTPImpl::Version(char* version, unsigned long& remaining, unsigned long& position) const
{
    Trace(DAVU::kTraceModuleCall, "Version(bufferLength:%d)", static_cast<int>(remaining));
    // The size includes the terminating null: 21 bytes here. With remaining 100 and position 0,
    // the call leaves 79 and 21.
    constexpr unsigned long kLENGTH = sizeof(kVERSION);
    if (version == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceSrtp, -1, "Invalid in argument to Version()");
        return -1;
    }
    if (remaining < kLENGTH)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceSrtp, -1, "bufferLength too short in Version()");
        return -1;
    }
    memcpy(version, kVERSION, kLENGTH);
    remaining -= kLENGTH;
    position += kLENGTH;
    return 0;
}

int DAVUModuleSRTPImpl::ChangeUniqueId(long id)
{
    Trace(DAVU::kTraceModuleCall, "ChangeUniqueId(new id:%d)", static_cast<int>(id));
    DAVUCriticalSectionScoped lock(*_lock);
    _id = id;
    return 0;
}

bool DAVUModuleSRTPImpl::SRTPEncrypt()
{
    Trace(DAVU::kTraceModuleCall, "SRTPEncrypt()");
    DAVUCriticalSectionScoped lock(*_lock);
    // True from a successful enable on, before any context exists, so it does not show that
    // libsrtp2 has accepted the settings.
    return _protect.enabled;
}

bool DAVUModuleSRTPImpl::SRTPDecrypt()
{
    Trace(DAVU::kTraceModuleCall, "SRTPDecrypt()");
    DAVUCriticalSectionScoped lock(*_lock);
    return _unprotect.enabled;
}

// Returns 0 once the direction is enabled, else -1. An enabled direction must be disabled before
// it can take new settings or a new key. An unknown cipher, authentication type or level is not
// refused here; it shows at the first packet, when BuildContext fails.
int DAVUModuleSRTPImpl::Enable(SDirection& dir, const char* szName, bool rtcpInClear, int cipherType, long cipherKeyLen,
                               int authType, long authKeyLength, long authTagLength, int level,
                               const unsigned char* key)
{
    DAVUCriticalSectionScoped lock(*_lock);
    if (dir.enabled)
    {
        Trace(DAVU::kTraceWarning, "%s already enabled", szName);
        return -1;
    }
    if (key == nullptr || cipherKeyLen < 0 || authKeyLength < 0 || authTagLength < 0)
    {
        Trace(DAVU::kTraceError, "%s invalid argument", szName);
        return -1;
    }
    if (cipherKeyLen > kKEY_STORE)
    {
        Trace(DAVU::kTraceError, "cipher_key_len too long");
        return -1;
    }
    // Lengths must agree with the level: encryption alone wants both authentication lengths 0,
    // authentication alone a cipher key length of 0, and no protection wants all three 0.
    const bool bAuthLengths = authKeyLength != 0 || authTagLength != 0;
    if (level == kEncryption && bAuthLengths)
    {
        Trace(DAVU::kTraceError, "Encryption only but authentification length configured");
        return -1;
    }
    if (level == kAuthentication && cipherKeyLen != 0)
    {
        Trace(DAVU::kTraceError, "Authentification only but encryption length configured");
        return -1;
    }
    if (level == kNoProtection && (cipherKeyLen != 0 || bAuthLengths))
    {
        Trace(DAVU::kTraceError, cipherKeyLen != 0 ? "No protection but encryption length configured"
                                                   : "No protection but authentification length configured");
        return -1;
    }
    dir.protectRtcp = !rtcpInClear;
    if (rtcpInClear)
    {
        Trace(DAVU::kTraceWarning,
              IsProtect(dir) ? "SRTP Encrypt not enabled for RTCP" : "SRTP Decrypt not enabled for RTCP");
    }
    {
        // Testing the count, starting libsrtp2 and counting up happen under one lock, so two
        // modules enabling together cannot both start it. A failed start leaves the count
        // unchanged and the direction disabled.
        DAVUCriticalSectionScoped kernel(KernelLock());
        if (g_activeDirections == 0)
        {
            const srtp_err_status_t status = srtp_init();
            if (status != srtp_err_status_ok)
            {
                Trace(DAVU::kTraceError, "SRTP init failed with error:%d", static_cast<int>(status));
                return -1;
            }
        }
        ++g_activeDirections;
    }
    dir.cipherType = cipherType;
    dir.cipherKeyLen = static_cast<int>(cipherKeyLen);
    dir.authType = authType;
    dir.authKeyLen = static_cast<int>(authKeyLength);
    dir.authTagLen = static_cast<int>(authTagLength);
    dir.level = level;
    // Copies kKEY_MATERIAL bytes whatever cipherKeyLen says, so the caller's buffer must hold at
    // least that many, even for the null cipher.
    memcpy(dir.key, key, kKEY_MATERIAL);
    dir.enabled = true;
    return 0;
}

// Disabling a direction that is not enabled is harmless and also returns 0; the count falls only
// for one that was enabled, so repeated calls cannot take away another module's share.
int DAVUModuleSRTPImpl::Disable(SDirection& dir)
{
    DAVUCriticalSectionScoped lock(*_lock);
    srtp_t context = dir.context;
    dir.context = nullptr;
    if (dir.enabled)
    {
        dir.enabled = false;
        // Contexts go before the kernel they were made from.
        if (context != nullptr)
        {
            srtp_dealloc(context);
        }
        DAVUCriticalSectionScoped kernel(KernelLock());
        // The last direction shuts the library down. A failed shutdown is only traced and the
        // count still drops to 0, so the next Enable calls srtp_init again.
        if (g_activeDirections == 1 && srtp_shutdown() != srtp_err_status_ok)
        {
            Trace(DAVU::kTraceError, "SRTP shutdown failed");
        }
        if (g_activeDirections > 0)
        {
            --g_activeDirections;
        }
    }
    else if (context != nullptr)
    {
        srtp_dealloc(context);
    }
    dir.Forget();
    return 0;
}

// Makes the direction's context from its stored settings and the packet at hand. Called with the
// module's lock held and the context null; on failure the context stays null, so the next packet
// tries again.
bool DAVUModuleSRTPImpl::BuildContext(SDirection& dir, bool rtcp, const unsigned char* in, int bytesIn)
{
    const bool bProtect = IsProtect(dir);
    if (bytesIn < (rtcp ? kMIN_RTCP : kMIN_RTP))
    {
        if (!bProtect)
        {
            Trace(DAVU::kTraceWarning, "decrypt bytes_in:%d too short", bytesIn);
        }
        return false;
    }
    // Types and level are cast straight to libsrtp2's identifiers below, so the module's enum
    // values must stay numerically equal to the library's.
    const bool bKnown = (dir.cipherType == kCipherNull || dir.cipherType == kCipherAesCm128) &&
                        (dir.authType == kAuthNull || dir.authType == kAuthHmacSha1) && dir.level >= kNoProtection &&
                        dir.level <= kEncryptionAndAuthentication;
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    // The defaults only fill the policies in; the loop then replaces cipher, authentication,
    // lengths and service, so RTP and RTCP end up with the same settings.
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    for (srtp_crypto_policy_t* p : {&policy.rtp, &policy.rtcp})
    {
        p->cipher_type = static_cast<srtp_cipher_type_id_t>(dir.cipherType);
        // libsrtp2 takes the master key and salt together as the cipher key, the null cipher too.
        p->cipher_key_len = SRTP_AES_ICM_128_KEY_LEN_WSALT;
        p->auth_type = static_cast<srtp_auth_type_id_t>(dir.authType);
        p->auth_key_len = dir.authKeyLen;
        p->auth_tag_len = dir.authTagLen;
        p->sec_serv = static_cast<srtp_sec_serv_t>(dir.level);
    }
    // The wildcard type lets one context serve whichever SSRCs appear in this direction, not just
    // that of the packet that caused it to be made.
    policy.ssrc.type = bProtect ? ssrc_any_outbound : ssrc_any_inbound;
    policy.ssrc.value = ReadBe32(in + (rtcp ? 4 : 8));
    policy.key = dir.key;
    policy.window_size = kREPLAY_WINDOW;
    policy.next = nullptr;
    srtp_t context = nullptr;
    if (!bKnown || srtp_create(&context, &policy) != srtp_err_status_ok || context == nullptr)
    {
        Trace(DAVU::kTraceError, "SRTP_create failed");
        return false;
    }
    dir.context = context;
    return true;
}

void DAVUModuleSRTPImpl::Transform(SDirection& dir, bool rtcp, unsigned char* in, unsigned char* out, int bytesIn,
                                   int* bytesOut)
{
    // The room is capped at kMAX_PACKET even when the caller offers more: 2000 counts as 1500. The
    // value must be read before *bytesOut is set to 0 for the failure returns.
    const int nCapacity = *bytesOut < kMAX_PACKET ? *bytesOut : kMAX_PACKET;
    *bytesOut = 0;
    const bool bProtect = IsProtect(dir);
    if (bytesIn < 0 || bytesIn > nCapacity)
    {
        Trace(DAVU::kTraceError, "%s bytes_in:%d too long", bProtect ? "encrypt" : "decrypt", bytesIn);
        return;
    }
    DAVUCriticalSectionScoped lock(*_lock);
    // Tested before enabled and before any context is made, so RTCP left in clear is copied
    // unchanged and needs neither.
    if (rtcp && !dir.protectRtcp)
    {
        memcpy(out, in, static_cast<size_t>(bytesIn));
        *bytesOut = bytesIn;
        return;
    }
    if (!dir.enabled || (dir.context == nullptr && !BuildContext(dir, rtcp, in, bytesIn)))
    {
        return;
    }
    // Protecting makes the packet longer, so the growth must fit before libsrtp2 writes it. With a
    // 10-byte tag, 172 bytes of RTP need room for 182, and 172 bytes of RTCP need 186.
    // Unprotecting does not lengthen a packet, so the earlier check suffices.
    if (bProtect && bytesIn + dir.authTagLen + (rtcp ? kSRTCP_INDEX : 0) > nCapacity)
    {
        Trace(DAVU::kTraceError, "encrypt bytes_in:%d too long", bytesIn);
        return;
    }
    // libsrtp2 works in place, so the packet is copied first and transformed in out. After a
    // failure out may hold altered bytes, and only the length of 0 tells the caller to ignore
    // them.
    memcpy(out, in, static_cast<size_t>(bytesIn));
    // Passed in as the packet's length and changed by libsrtp2 to the new one, such as 172 to 182
    // when protecting with a 10-byte tag.
    int nLength = bytesIn;
    srtp_err_status_t status;
    if (rtcp)
    {
        status =
            bProtect ? srtp_protect_rtcp(dir.context, out, &nLength) : srtp_unprotect_rtcp(dir.context, out, &nLength);
    }
    else
    {
        status = bProtect ? srtp_protect(dir.context, out, &nLength) : srtp_unprotect(dir.context, out, &nLength);
    }
    if (status != srtp_err_status_ok)
    {
        if (bProtect)
        {
            Trace(DAVU::kTraceError, rtcp ? "SRTCP_protect failed" : "srtp_protect failed");
        }
        else
        {
            Trace(DAVU::kTraceError, rtcp ? "SRTCP_unprotect failed: %d" : "srtp_unprotect failed: %d",
                  static_cast<int>(status));
        }
        return;
    }
    *bytesOut = nLength;
}

}  // namespace

// Gives null both when memory runs out and when the module's lock could not be made. The caller
// owns the module and gives it back with DestroyDAVUModuleSRTP, which accepts null.
DAVUModuleSRTP* DAVUModuleSRTP::CreateDAVUModuleSRTP(long id)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceSrtp, id, "CreateDAVUModuleSRTP()");
    DAVUModuleSRTPImpl* pModule = new (std::nothrow) DAVUModuleSRTPImpl(id);
    if (pModule != nullptr && !pModule->Valid())
    {
        DestroyDAVUModuleSRTP(pModule);
        return nullptr;
    }
    return pModule;
}

void DAVUModuleSRTP::DestroyDAVUModuleSRTP(DAVUModuleSRTP* module)
{
    if (module == nullptr)
    {
        return;
    }
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceSrtp, -1, "DestroyDAVUModuleSRTP()");
    delete module;
}

// The count covers the whole process, not one module: two modules with both directions enabled
// give 4.
int DAVUModuleSRTP::ActiveDirections()
{
    DAVUCriticalSectionScoped kernel(KernelLock());
    return g_activeDirections;
}
