#include "Framework/Crypto/CSecurePrngTarvoFw.h"

#include <string.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CSha1.h"
#include "Framework/Crypto/CSha1Mac.h"
#include "Framework/Crypto/CryptoBlob.h"
#include "Framework/Crypto/CryptoTrace.h"

uint8_t CSecurePrngTarvoFw::ms_auCurrentBytes[uBLOCK_SIZE + 4] = {};
unsigned CSecurePrngTarvoFw::ms_uBytesRemaining = 0;
std::atomic<bool> CSecurePrngTarvoFw::ms_bInitialized{false};
uint8_t CSecurePrngTarvoFw::ms_auSeed[uBLOCK_SIZE] = {};
bool CSecurePrngTarvoFw::ms_bKeyReady = false;
pid_t CSecurePrngTarvoFw::ms_pidKeyOwner = 0;

QvResult CSecurePrngTarvoFw::DrawKeyLocked()
{
    if (ms_bKeyReady)
    {
        return resS_OK;
    }
    QvResult res = CSecureSeedTarvoFw::GenerateSeed(ms_auSeed);
    if (QV_SUCCEEDED(res))
    {
        ms_bKeyReady = true;
        ms_pidKeyOwner = getpid();
    }
    return res;
}

QvResult CSecurePrngTarvoFw::ReseedAfterForkLocked()
{
    const pid_t pidNow = getpid();
    if (!ms_bKeyReady || ms_pidKeyOwner == pidNow)
    {
        return resS_OK;
    }
    // The bytes still buffered are the parent's next bytes too.
    OPENSSL_cleanse(ms_auCurrentBytes, sizeof(ms_auCurrentBytes));
    ms_uBytesRemaining = 0;
    ms_bKeyReady = false;
    return DrawKeyLocked();
}

QvResult CSecurePrngTarvoFw::InitializeSeed()
{
    if (ms_bInitialized.load(std::memory_order_acquire))
    {
        return resS_OK;
    }
    CScopedLock lock(CCrypto::Instance());
    if (ms_bInitialized.load(std::memory_order_relaxed))
    {
        return resS_OK;
    }
    QvResult res = DrawKeyLocked();
    if (QV_SUCCEEDED(res))
    {
        ms_bInitialized.store(true, std::memory_order_release);
    }
    return res;
}

QvResult CSecurePrngTarvoFw::Generate(unsigned uCount, uint8_t* puOut)
{
    QvResult res = InitializeSeed();
    if (puOut == nullptr)
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CSecurePrngTarvoFw(static)::Generate-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CSecurePrngTarvoFw(static)::Generate-The generator cannot be seeded.");
        return res;
    }

    CScopedLock lock(CCrypto::Instance());
    res = ReseedAfterForkLocked();
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CSecurePrngTarvoFw(static)::Generate-The generator cannot be seeded.");
        return res;
    }
    CSha1Mac mac;
    while (uCount > ms_uBytesRemaining)
    {
        memcpy(puOut, ms_auCurrentBytes + uBLOCK_SIZE - ms_uBytesRemaining, ms_uBytesRemaining);
        puOut += ms_uBytesRemaining;
        uCount -= ms_uBytesRemaining;
        ms_uBytesRemaining = 0;

        res = mac.Begin(ms_auSeed, uBLOCK_SIZE, CHMac::eOWN_ALGORITHM);
        if (QV_FAILED(res))
        {
            return res;
        }
        uint32_t uCounter = static_cast<uint32_t>(ms_auCurrentBytes[uBLOCK_SIZE]) |
                            static_cast<uint32_t>(ms_auCurrentBytes[uBLOCK_SIZE + 1]) << 8 |
                            static_cast<uint32_t>(ms_auCurrentBytes[uBLOCK_SIZE + 2]) << 16 |
                            static_cast<uint32_t>(ms_auCurrentBytes[uBLOCK_SIZE + 3]) << 24;
        ++uCounter;
        for (unsigned u = 0; u < 4; ++u)
        {
            ms_auCurrentBytes[uBLOCK_SIZE + u] = static_cast<uint8_t>(uCounter >> (8 * u));
        }
        res = mac.Update(ms_auCurrentBytes, sizeof(ms_auCurrentBytes));
        if (QV_SUCCEEDED(res))
        {
            res = mac.End(ms_auCurrentBytes);
        }
        if (QV_FAILED(res))
        {
            return res;
        }
        ms_uBytesRemaining = uBLOCK_SIZE;
    }
    memcpy(puOut, ms_auCurrentBytes + uBLOCK_SIZE - ms_uBytesRemaining, uCount);
    ms_uBytesRemaining -= uCount;
    return resS_OK;
}

QvResult CSecurePrngTarvoFw::Generate(unsigned uCount, CBlob* pOut)
{
    if (pOut == nullptr)
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CSecurePrngTarvoFw(static)::Generate-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    pOut->EraseAll();
    if (uCount == 0)
    {
        return resS_OK;
    }
    QvResult res = pOut->ReserveCapacity(uCount);
    if (QV_FAILED(res))
    {
        return res;
    }
    CCryptoScratch bytes(uCount);
    if (bytes.Get() == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    res = Generate(uCount, bytes.Get());
    if (QV_SUCCEEDED(res))
    {
        res = QvCryptoBlobSetTail(pOut, 0, bytes.Get(), uCount);
    }
    OPENSSL_cleanse(bytes.Get(), uCount);
    return res;
}

QvResult CSecurePrngTarvoFw::SetSeed(unsigned uLen, uint8_t* puSeed)
{
    if (puSeed == nullptr)
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CSecurePrngTarvoFw(static)::SetSeed-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    if (uLen == 0)
    {
        return resFE_FAIL;
    }
    CSha1 sha1;
    uint8_t auDigest[uBLOCK_SIZE];
    QvResult res = sha1.Begin(CHash::eSHA1);
    if (QV_SUCCEEDED(res))
    {
        res = sha1.Update(puSeed, uLen);
    }
    if (QV_SUCCEEDED(res))
    {
        res = sha1.End(auDigest);
    }
    if (QV_FAILED(res))
    {
        return res;
    }

    CScopedLock lock(CCrypto::Instance());
    // A caller's seed never stands in for the kernel key: without one the stream would be a
    // function of that seed alone. A forked child first gets a key of its own.
    res = ReseedAfterForkLocked();
    if (QV_SUCCEEDED(res))
    {
        res = DrawKeyLocked();
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkCrypto, "CSecurePrngTarvoFw(static)::SetSeed-The generator cannot be seeded.");
        return res;
    }
    memcpy(ms_auCurrentBytes, auDigest, uBLOCK_SIZE);
    OPENSSL_cleanse(auDigest, sizeof(auDigest));
    ms_bInitialized.store(true, std::memory_order_release);
    return resS_OK;
}

void CSecurePrngTarvoFw::UseZeroKeyForTest()
{
    CScopedLock lock(CCrypto::Instance());
    memset(ms_auSeed, 0, sizeof(ms_auSeed));
    ms_bKeyReady = true;
    ms_pidKeyOwner = getpid();
}

QvResult InitializeCSecurePrngTarvoFw()
{
    CScopedLock lock(CCrypto::Instance());
    memset(CSecurePrngTarvoFw::ms_auCurrentBytes, 0, sizeof(CSecurePrngTarvoFw::ms_auCurrentBytes));
    CSecurePrngTarvoFw::ms_uBytesRemaining = 0;
    CSecurePrngTarvoFw::ms_bKeyReady = false;
    CSecurePrngTarvoFw::ms_bInitialized.store(false, std::memory_order_release);
    return resS_OK;
}

QvResult FinalizeCSecurePrngTarvoFw()
{
    return resS_OK;
}
