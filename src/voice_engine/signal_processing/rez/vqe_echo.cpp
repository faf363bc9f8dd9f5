// Echo stage with no component built: the flags 0x2 and 0x4 create nothing.
#include "voice_engine/signal_processing/rez/vqe_echo.h"

int VqeEchoCreate(VqeEcho* pEcho, int32_t)
{
    pEcho->pMobile = nullptr;
    pEcho->pSuppressor = nullptr;
    pEcho->uEchoMode = 0;
    pEcho->uTransitionMode = 0;
    pEcho->uMaxAttenuate = 28;
    return 0;
}

void VqeEchoFree(VqeEcho* pEcho)
{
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

int VqeEchoInitMobile(VqeEcho*, int32_t, int32_t)
{
    return 0;
}

int VqeEchoInitSuppressor(VqeEcho*, int16_t, bool)
{
    return 0;
}

int VqeEchoCapture(VqeEcho*, int32_t, const int16_t*, int16_t*, int16_t, int32_t, int16_t)
{
    return 0;
}

int VqeEchoRender(VqeEcho*, int32_t, const int16_t*, int16_t, int32_t)
{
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
