// Feeds arbitrary bytes to the engine's sound-file readers as a WAV, AMR or raw file, looping or
// not (the first byte chooses): reading stays within the bytes, every block is at most 160
// samples, and a reading ends.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "voice_engine/core/files/FILEConvert.h"
#include "voice_engine/platform/DAVUFile.h"

namespace
{
class CBytes : public InStream
{
public:
    CBytes(const uint8_t* pData, size_t uSize, bool bLoop) : m_pData(pData), m_uSize(uSize), m_bLoop(bLoop) {}
    int Read(void* pBuf, int nLen) override
    {
        if (nLen <= 0)
        {
            return 0;
        }
        const size_t uLeft = m_uSize - m_uPos;
        const size_t uCount = static_cast<size_t>(nLen) < uLeft ? static_cast<size_t>(nLen) : uLeft;
        memcpy(pBuf, m_pData + m_uPos, uCount);
        m_uPos += uCount;
        return static_cast<int>(uCount);
    }
    int Rewind() override
    {
        if (!m_bLoop)
        {
            return -1;
        }
        m_uPos = 0;
        return 0;
    }

private:
    const uint8_t* m_pData;
    size_t m_uSize;
    bool m_bLoop;
    size_t m_uPos = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize < 1)
    {
        return 0;
    }
    const uint8_t uMode = pData[0];
    // An exact-size copy so that a read past the bytes is caught.
    uint8_t* pCopy = static_cast<uint8_t*>(malloc(uSize - 1 == 0 ? 1 : uSize - 1));
    if (pCopy == nullptr)
    {
        return 0;
    }
    memcpy(pCopy, pData + 1, uSize - 1);
    CBytes in(pCopy, uSize - 1, (uMode & 4) != 0);
    FILEConvert converter(nullptr, 0);
    const int nStart = (uMode >> 3) * 10;
    short aOut[FILEConvert::kBLOCK];
    int nInit = -1;
    switch (uMode & 3)
    {
    case 0: nInit = converter.initWavReading(&in, nStart, 0); break;
    case 1: nInit = converter.initCompressedReading(&in, nStart, 0); break;
    case 2: nInit = converter.initPCMReading(&in, nStart, 0, 8); break;
    default: nInit = converter.initPCMReading(&in, nStart, 0, 16); break;
    }
    // A looping file plays on for ever: a bounded number of blocks is read.
    for (int i = 0; nInit == 0 && i < 200; ++i)
    {
        int n = -1;
        switch (uMode & 3)
        {
        case 0: n = converter.readWav10ms(&in, aOut); break;
        case 1: n = converter.decompress10ms(&in, aOut); break;
        default: n = converter.readPCM10ms(&in, aOut); break;
        }
        if (n > FILEConvert::kBLOCK)
        {
            abort();
        }
        if (n <= 0)
        {
            break;
        }
    }
    free(pCopy);
    return 0;
}
