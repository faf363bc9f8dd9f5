// Echo stage: the mobile echo control (flag 0x4) or the echo suppressor (flag 0x2).
#include "voice_engine/signal_processing/rez/vqe_echo.h"

#include "voice_engine/signal_processing/rez/aecm.h"

namespace
{
AECMOBFIX_DAVU_inst* Mobile(const VqeEcho* pEcho)
{
    return static_cast<AECMOBFIX_DAVU_inst*>(pEcho->pMobile);
}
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
        AECMOBFIX_DAVU_inst* pMobile = nullptr;
        if (AECMOBFIX_DAVU_create(&pMobile) != 0)
        {
            return -1;
        }
        pEcho->pMobile = pMobile;
    }
    return 0;
}

void VqeEchoFree(VqeEcho* pEcho)
{
    AECMOBFIX_DAVU_free(Mobile(pEcho));
    pEcho->pMobile = nullptr;
    pEcho->pSuppressor = nullptr;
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

int VqeEchoInitSuppressor(VqeEcho*, int16_t, bool)
{
    return 0;
}

int VqeEchoCapture(VqeEcho* pEcho, int32_t iMode, const int16_t* psIn, int16_t* psOut, int16_t sN, int32_t,
                   int16_t sDelayMs)
{
    if (iMode == 3 && Mobile(pEcho) != nullptr)
    {
        // The delay reaches here already limited to 500 ms, so the mobile control reports no
        // limit of its own.
        return AECMOBFIX_DAVU_echoSuppressor(Mobile(pEcho), psIn, psOut, sN, sDelayMs) == 0 ? 1 : -1;
    }
    return 0;
}

int VqeEchoRender(VqeEcho* pEcho, int32_t iMode, const int16_t* psFar, int16_t sN, int32_t)
{
    if (iMode == 3 && Mobile(pEcho) != nullptr)
    {
        return AECMOBFIX_DAVU_bufferFarend(Mobile(pEcho), psFar, sN) == 0 ? 0 : -1;
    }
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
