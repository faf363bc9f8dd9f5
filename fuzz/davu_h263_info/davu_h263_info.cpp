// An encoder's frame as the video sender analyses it: the first byte picks H.263 (low bits 00),
// LSVX (10, bits 7-3 giving a fragment count whose offsets and lengths come from the frame's
// first bytes) or H.264 (odd); the rest is the frame, copied into a buffer of its exact size.
// The GOB scan, the macroblock walk of every GOB entry, the LSVX start code search and the NAL
// unit search read only within the frame, and every table they fill stays consistent with it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "voice_engine/rtp_rtcp/video/VideoCodecInformation.h"

uint32_t g_uSink = 0;

namespace
{
// Each entry's macroblocks end in order inside the frame with differences in range; a failed walk
// leaves the object reset.
void WalkMacroblocks(DAVUH263Information& rInfo, const uint8_t* pFrame, uint32_t uLength, const DAVUH263Info& r)
{
    for (uint8_t g = 0; g < r.numberOfGOBs; ++g)
    {
        const DAVUH263MBInfo* pMb = nullptr;
        if (rInfo.GetMBInfo(pFrame, uLength, g, pMb) != 0)
        {
            if (r.numberOfGOBs != 0 || r.totalMBs != 0)
            {
                __builtin_trap();
            }
            return;
        }
        const uint64_t uBase = r.gobByteOffset[g] * 8ull;
        const int32_t nFirst = r.CalculateMBOffset(g);
        uint32_t uPrevious = 0;
        for (int32_t k = nFirst; k < nFirst + r.mbsInGOB[g]; ++k)
        {
            const uint32_t uEnd = pMb->mbEndBit[k];
            if (uEnd <= uPrevious || uBase + uEnd > uLength * 8ull || pMb->mbHorizontalMVD[k] < -32 ||
                pMb->mbHorizontalMVD[k] > 31 || pMb->mbVerticalMVD[k] < -32 || pMb->mbVerticalMVD[k] > 31)
            {
                __builtin_trap();
            }
            uPrevious = uEnd;
            g_uSink += pFrame[(uBase + uEnd - 1) / 8];
        }
    }
}

// Every start code listed lies inside its layer, in order, followed by the layer length.
void FindLsvxStarts(uint8_t uSelector, const uint8_t* pFrame, uint32_t uLength)
{
    uint32_t aOffset[16] = {};
    uint32_t aSize[16] = {};
    const uint16_t uCount = static_cast<uint16_t>((uSelector >> 3) % 17);
    for (uint16_t u = 0; u < uCount && 4u * u + 4 <= uLength; ++u)
    {
        aOffset[u] = static_cast<uint32_t>(pFrame[4 * u] << 8 | pFrame[4 * u + 1]);
        aSize[u] = static_cast<uint32_t>(pFrame[4 * u + 2] << 8 | pFrame[4 * u + 3]);
    }
    const DAVURTPFragmentationHeader frag{uCount, aOffset, aSize};
    DAVULSVXInformation info;
    const DAVULSVXInfo* p = nullptr;
    if (info.GetInfo(pFrame, uCount == 0 ? nullptr : &frag, uLength, p) != 0)
    {
        return;
    }
    for (const DAVULSVXInfo::Layer& r : p->layer)
    {
        if (r.layerData == nullptr)
        {
            continue;
        }
        const uint32_t uLayer = r.startOffset[r.startCount];
        if (r.layerData < pFrame || r.layerData + uLayer > pFrame + uLength)
        {
            __builtin_trap();
        }
        for (uint8_t i = 0; i < r.startCount; ++i)
        {
            if (r.startOffset[i] + 3 > uLayer || (i > 0 && r.startOffset[i] <= r.startOffset[i - 1]) ||
                r.layerData[r.startOffset[i]] != 0 || (r.layerData[r.startOffset[i] + 2] & 0x80) == 0)
            {
                __builtin_trap();
            }
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    if (uSize < 1 || uSize > 1 << 20)
    {
        return 0;
    }
    const uint32_t uLength = static_cast<uint32_t>(uSize - 1);
    std::unique_ptr<uint8_t[]> frame(new uint8_t[uLength == 0 ? 1 : uLength]);
    memcpy(frame.get(), puData + 1, uLength);
    if ((puData[0] & 3) == 2)
    {
        FindLsvxStarts(puData[0], frame.get(), uLength);
        return 0;
    }
    if ((puData[0] & 1) == 0)
    {
        DAVUH263Information info;
        const DAVUH263Info* p = nullptr;
        if (info.GetInfo(frame.get(), uLength, p) == 0)
        {
            uint32_t uMbs = 0;
            for (uint8_t i = 0; i < p->numberOfGOBs; ++i)
            {
                if (p->gobByteOffset[i] >= uLength || p->gobByteOffset[i + 1] > uLength || p->gobStartBit[i] > 7)
                {
                    __builtin_trap();
                }
                uMbs += p->mbsInGOB[i];
                g_uSink += frame[p->gobByteOffset[i]];
            }
            if (uMbs != p->totalMBs)
            {
                __builtin_trap();
            }
            WalkMacroblocks(info, frame.get(), uLength, *p);
        }
        return 0;
    }
    std::unique_ptr<DAVUH264Information> info(new DAVUH264Information);
    const DAVUH264Info* p = nullptr;
    if (info->GetInfo(frame.get(), uLength, p) == 0)
    {
        uint64_t uTotal = 0;
        for (uint16_t i = 0; i < p->naluCount; ++i)
        {
            uTotal += p->startCodeLength[i] + static_cast<uint64_t>(p->naluSize[i]);
            if (uTotal > uLength || p->naluSize[i] == 0)
            {
                __builtin_trap();
            }
            g_uSink += frame[uTotal - 1];
        }
        if (uTotal != uLength || p->layerCount == 0 || p->layerEnd[p->layerCount - 1] != uLength)
        {
            __builtin_trap();
        }
    }
    return 0;
}
