// The front end's echo stage: the acoustic echo suppressor (creation flag 0x2, mode 2) or the
// mobile acoustic echo control (flag 0x4, mode 3) on the capture block, with the loudspeaker
// block as their far end. A mode whose component was not created passes the block through.
#pragma once

#include <stdint.h>

struct VqeEcho
{
    void* pMobile;      // mobile echo control, null when not created
    void* pSuppressor;  // echo suppressor, null when not created
    // Echo suppressor configuration.
    uint16_t uEchoMode;        // 0 to 2
    uint16_t uTransitionMode;  // 0 or 1
    uint16_t uMaxAttenuate;    // 1 to 31
};

// Creates the components named by the flags; 0, or -1 after freeing what it made.
int VqeEchoCreate(VqeEcho* pEcho, int32_t iComponentFlags);
void VqeEchoFree(VqeEcho* pEcho);
bool VqeEchoHasSuppressor(const VqeEcho* pEcho);
bool VqeEchoHasMobile(const VqeEcho* pEcho);

// (Re-)initialisations; 0 or -1. Each does nothing for a component not created.
int VqeEchoInitMobile(VqeEcho* pEcho, int32_t iRate, int32_t iSoundCardRate);
// The suppressor with the stored configuration and the initial delay, then its maxAttenuate.
int VqeEchoInitSuppressor(VqeEcho* pEcho, int16_t sInitialDelayMs, bool bSetMaxAttenuate);

// Near end: in to out for the mode (2 suppressor, 3 mobile); 1 when the stage ran, 0 when the
// mode's component is missing, -1 on failure.
int VqeEchoCapture(VqeEcho* pEcho, int32_t iMode, const int16_t* psIn, int16_t* psOut, int16_t sN, int32_t iRate,
                   int16_t sDelayMs);
// Far end for the mode; 0 or -1.
int VqeEchoRender(VqeEcho* pEcho, int32_t iMode, const int16_t* psFar, int16_t sN, int32_t iRate);

// Version texts of the two components, as the front end lists them.
const char* VqeEchoSuppressorVersion();
const char* VqeEchoMobileVersion();
