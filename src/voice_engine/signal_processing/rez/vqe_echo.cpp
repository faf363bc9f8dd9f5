// Echo stage: the mobile echo control (flag 0x4) or the echo suppressor (flag 0x2).
#include "voice_engine/signal_processing/rez/vqe_echo.h"

#include "voice_engine/signal_processing/rez/aecm.h"
#include "voice_engine/signal_processing/rez/aes.h"

#include <string.h>

namespace
{
// Sends a capture or loudspeaker block to the one of two echo components that the mode selects.
// VqeEcho keeps both as untyped handles, which the helpers here cast back for the library calls.
// VqeEchoCreate makes what the flags name, and the two init functions have to run before blocks
// are passed in. Capture and render apply the same mode test, so near end and far end reach the
// same component as long as the caller gives both the same mode.
AECMOBFIX_DAVU_inst* Mobile(const VqeEcho* pEcho)
{
    return static_cast<AECMOBFIX_DAVU_inst*>(pEcho->pMobile);
}

// The suppressor's calls take the address of the handle, so this yields a pointer to the field
// itself and creation can fill it in place.
AESFIX_DAVU_inst** Suppressor(VqeEcho* pEcho)
{
    return reinterpret_cast<AESFIX_DAVU_inst**>(&pEcho->pSuppressor);
}

// Size of the stack copies below. In mode 2 a longer block fails the length test and is reported
// as not run, so it cannot overrun them.
constexpr int kMaxBlock = 160;
}  // namespace

int VqeEchoCreate(VqeEcho* pEcho, int32_t iComponentFlags)
{
    pEcho->pMobile = nullptr;
    pEcho->pSuppressor = nullptr;
    pEcho->uEchoMode = 0;
    pEcho->uTransitionMode = 0;
    pEcho->uMaxAttenuate = 28;
    if ((iComponentFlags & 0x4) != 0)
    {
        // The handle goes to a local first, so pEcho->pMobile is still null when creation fails
        // and there is nothing to undo.
        AECMOBFIX_DAVU_inst* pMobile = nullptr;
        if (AECMOBFIX_DAVU_create(&pMobile) != 0)
        {
            return -1;
        }
        pEcho->pMobile = pMobile;
    }
    if ((iComponentFlags & 0x2) != 0 && AESFIX_DAVU_API_create(Suppressor(pEcho)) != 0)
    {
        // The mobile control may already exist here; without this call it would leak.
        VqeEchoFree(pEcho);
        return -1;
    }
    return 0;
}

void VqeEchoFree(VqeEcho* pEcho)
{
    AECMOBFIX_DAVU_free(Mobile(pEcho));
    pEcho->pMobile = nullptr;
    AESFIX_DAVU_API_free(Suppressor(pEcho));
}

bool VqeEchoHasSuppressor(const VqeEcho* pEcho)
{
    return pEcho->pSuppressor != nullptr;
}

bool VqeEchoHasMobile(const VqeEcho* pEcho)
{
    return pEcho->pMobile != nullptr;
}

int VqeEchoInitMobile(VqeEcho* pEcho, int32_t iRate, int32_t iSoundCardRate)
{
    if (Mobile(pEcho) == nullptr)
    {
        return 0;
    }
    return AECMOBFIX_DAVU_init(Mobile(pEcho), iRate, iSoundCardRate) == 0 ? 0 : -1;
}

int VqeEchoInitSuppressor(VqeEcho* pEcho, int16_t sInitialDelayMs, bool bSetMaxAttenuate)
{
    if (pEcho->pSuppressor == nullptr)
    {
        return 0;
    }
    if (AESFIX_DAVU_API_init(Suppressor(pEcho), sInitialDelayMs, (int16_t)pEcho->uEchoMode,
                             (int16_t)pEcho->uTransitionMode, 0) != 0)
    {
        return -1;
    }
    // The init call above receives the two modes but not the attenuation, which takes a control
    // call of its own after it.
    const int16_t sMaxAttenuate = (int16_t)pEcho->uMaxAttenuate;
    return bSetMaxAttenuate && AESFIX_DAVU_API_control(Suppressor(pEcho), &sMaxAttenuate) != 0 ? -1 : 0;
}

int VqeEchoCapture(VqeEcho* pEcho, int32_t iMode, const int16_t* psIn, int16_t* psOut, int16_t sN, int32_t iRate,
                   int16_t sDelayMs)
{
    if (iMode == 2 && pEcho->pSuppressor != nullptr && sN <= kMaxBlock)
    {
        // The suppressor works on a copy, so the caller's const block stays unchanged and psIn may
        // be the same buffer as psOut. It is told only the rate, not sN.
        int16_t asNear[kMaxBlock];
        memcpy(asNear, psIn, sizeof(int16_t) * size_t(sN));
        return AESFIX_DAVU_API_NE(Suppressor(pEcho), asNear, psOut, iRate == 16000 ? 1 : 0, sDelayMs) == 0 ? 1 : -1;
    }
    if (iMode == 3 && Mobile(pEcho) != nullptr)
    {
        // The delay reaches here already limited to 500 ms, so the mobile control reports no
        // limit of its own.
        return AECMOBFIX_DAVU_echoSuppressor(Mobile(pEcho), psIn, psOut, sN, sDelayMs) == 0 ? 1 : -1;
    }
    // Nothing has been written to psOut on this path, so the caller has to go on with psIn.
    return 0;
}

int VqeEchoRender(VqeEcho* pEcho, int32_t iMode, const int16_t* psFar, int16_t sN, int32_t iRate)
{
    if (iMode == 2 && pEcho->pSuppressor != nullptr && sN <= kMaxBlock)
    {
        int16_t asFar[kMaxBlock];
        memcpy(asFar, psFar, sizeof(int16_t) * size_t(sN));
        return AESFIX_DAVU_API_FE(Suppressor(pEcho), asFar, iRate == 16000 ? 1 : 0) == 0 ? 0 : -1;
    }
    if (iMode == 3 && Mobile(pEcho) != nullptr)
    {
        return AECMOBFIX_DAVU_bufferFarend(Mobile(pEcho), psFar, sN) == 0 ? 0 : -1;
    }
    // Unlike in VqeEchoCapture, 0 stands both for a block handed over and for a mode without its
    // component.
    return 0;
}

const char* VqeEchoSuppressorVersion()
{
    return "AES\t1.1.3";
}

const char* VqeEchoMobileVersion()
{
    return "1.0.0";
}
