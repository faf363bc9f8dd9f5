// Feeds arbitrary bytes as a WAV file (the simulated device plays files it is given): reading
// stays within the bytes, and a file taken has a rate and no more samples than the bytes hold.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/audiounit/CWavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    // An exact-size copy so that a read past the bytes is caught.
    uint8_t* pCopy = static_cast<uint8_t*>(malloc(uSize == 0 ? 1 : uSize));
    if (pCopy == nullptr)
    {
        return 0;
    }
    if (uSize != 0)
    {
        memcpy(pCopy, pData, uSize);
    }
    platform::SWavAudio stAudio;
    if (platform::CWavFile::Parse(pCopy, uSize, stAudio) &&
        (stAudio.uRate == 0 || stAudio.vecSamples.size() * 2 > uSize))
    {
        abort();
    }
    free(pCopy);
    return 0;
}
