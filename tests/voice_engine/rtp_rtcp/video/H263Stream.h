// Team-made H.263 pictures for the video tests: a picture header, then GOB headers placed at
// chosen bit offsets with all-ones filler between them (no 16-zero run can appear by chance).
// Macroblocks are not coded: only the picture and GOB layers matter to the packetisers.
#pragma once

#include <stdint.h>

#include <vector>

namespace h263_test
{
class CBitWriter
{
public:
    void Put(uint32_t uValue, int nBits)
    {
        for (int i = nBits - 1; i >= 0; --i)
        {
            PutBit((uValue >> i) & 1);
        }
    }
    void PutBit(uint32_t uBit)
    {
        if (m_uBits % 8 == 0)
        {
            m_vec.push_back(0);
        }
        if (uBit)
        {
            m_vec.back() |= static_cast<uint8_t>(0x80 >> (m_uBits % 8));
        }
        ++m_uBits;
    }
    // Ones up to the bit position.
    void FillTo(size_t uBitPos)
    {
        while (m_uBits < uBitPos)
        {
            PutBit(1);
        }
    }
    size_t Bits() const { return m_uBits; }
    std::vector<uint8_t> Bytes() const { return m_vec; }

private:
    std::vector<uint8_t> m_vec;
    size_t m_uBits = 0;
};

struct SGob
{
    size_t bitPos;  // where the GOB start code begins
    uint8_t gn;
};

// Source format 1-5 (or 6/7 for the custom and extended formats), PQUANT, intra or inter; the
// picture is filled with ones up to totalBytes.
inline std::vector<uint8_t> Picture(uint8_t uFormat, const std::vector<SGob>& rvecGobs, size_t uTotalBytes,
                                    bool bIntra = true, uint8_t uQuant = 10)
{
    CBitWriter w;
    w.Put(0x20, 22);  // PSC
    w.Put(0x5A, 8);   // TR
    w.Put(0b10, 2);
    w.Put(0, 3);  // split screen, document camera, freeze release
    w.Put(uFormat, 3);
    w.Put(bIntra ? 0 : 1, 1);
    w.Put(0, 4);  // UMV, SAC, AP, PB
    w.Put(uQuant, 5);
    w.Put(0, 1);  // CPM
    w.Put(0, 1);  // PEI
    for (const SGob& gob : rvecGobs)
    {
        w.FillTo(gob.bitPos);
        w.Put(1, 17);  // GBSC
        w.Put(gob.gn, 5);
        w.Put(0, 2);   // GFID
        w.Put(12, 5);  // GQUANT
    }
    w.FillTo(uTotalBytes * 8);
    return w.Bytes();
}
// GOB start codes (00 00 80 | GN << 2, GN counting from 1) written over rvec at the offsets.
inline std::vector<uint8_t> WithGobStarts(std::vector<uint8_t> vec, const std::vector<uint32_t>& rvecStarts)
{
    uint8_t uGn = 1;
    for (uint32_t uAt : rvecStarts)
    {
        vec[uAt] = 0;
        vec[uAt + 1] = 0;
        vec[uAt + 2] = static_cast<uint8_t>(0x80 | (uGn++ & 0x1F) << 2);
    }
    return vec;
}
}  // namespace h263_test
