// Test support: a comfort-noise codec behind the engine's CNG entry points, keeping their
// contract: the encoder writes a SID of order + 1 bytes (a level byte, then one byte per
// reflection coefficient, all 127 here) on a forced call and once the update interval of audio
// has passed since the last SID, else length 0. The decoder only exists. Include in exactly one
// file of a test program.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <new>

#include "voice_engine/core/ZovorServices.h"

struct CNG_enc_inst_t_
{
    bool ready;
    int16_t fs;
    int16_t intervalMs;
    int16_t order;
    // Samples analysed since the last SID; -1 before the first.
    int32_t sinceSid;
    int16_t error;
};

struct CNG_dec_inst_t_
{
    int16_t error;
};

extern "C"
{
    int16_t DAVU_CNG_direct_10MS16B_create_enc(CNG_enc_inst** ppInst)
    {
        *ppInst = new (std::nothrow) CNG_enc_inst();
        return *ppInst != nullptr ? 0 : -1;
    }

    int16_t DAVU_CNG_direct_10MS16B_create_dec(CNG_dec_inst** ppInst)
    {
        *ppInst = new (std::nothrow) CNG_dec_inst();
        return *ppInst != nullptr ? 0 : -1;
    }

    int16_t CNG_DAVU_direct_10MS16B_free_enc(CNG_enc_inst* pInst)
    {
        delete pInst;
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_free_dec(CNG_dec_inst* pInst)
    {
        delete pInst;
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_init_enc(CNG_enc_inst* pInst, int16_t sFs, int16_t sIntervalMs, int16_t sOrder)
    {
        if (sOrder < 0 || sOrder > 12)
        {
            pInst->error = 6130;
            return -1;
        }
        if (sFs <= 0)
        {
            pInst->error = 6150;
            return -1;
        }
        *pInst = CNG_enc_inst{true, sFs, sIntervalMs, sOrder, -1, 0};
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_encode(CNG_enc_inst* pInst, const int16_t* psSamples, int16_t sCount,
                                           uint8_t* puSid, int16_t* psSidLength, int16_t sForceSid)
    {
        if (!pInst->ready)
        {
            pInst->error = 6120;
            return -1;
        }
        if (sCount < 0 || sCount > 640)
        {
            pInst->error = 6140;
            return -1;
        }
        pInst->sinceSid = pInst->sinceSid < 0 ? -1 : pInst->sinceSid + sCount;
        const bool due = pInst->sinceSid < 0 || pInst->sinceSid * 1000 >= pInst->intervalMs * pInst->fs;
        *psSidLength = 0;
        if (!due && sForceSid == 0)
        {
            return 0;
        }
        int64_t energy = 0;
        for (int i = 0; i < sCount; ++i)
        {
            energy += psSamples[i] * psSamples[i];
        }
        // A rough level: louder blocks give smaller indices, as in RFC 3389's -dBov.
        int level = 0;
        for (int64_t e = energy / (sCount > 0 ? sCount : 1); e < (int64_t{1} << 30) && level < 93; e *= 2)
        {
            level += 3;
        }
        puSid[0] = static_cast<uint8_t>(level < 93 ? level : 93);
        for (int i = 1; i <= pInst->order; ++i)
        {
            puSid[i] = 127;
        }
        pInst->sinceSid = 0;
        *psSidLength = static_cast<int16_t>(pInst->order + 1);
        return *psSidLength;
    }

    int16_t DAVU_CNG_direct_version(char* pszVersion, int16_t sLength)
    {
        snprintf(pszVersion, sLength, "1.1.2\n");
        return 0;
    }
}
