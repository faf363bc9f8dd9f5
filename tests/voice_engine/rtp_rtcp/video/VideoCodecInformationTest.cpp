// Encoded frames analysed before packetisation: the GOB table of H.263 pictures and the NAL units
// and layers of H.264 access units, and frames the analysis must refuse.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "H263Generated.h"
#include "H263Stream.h"
#include "voice_engine/rtp_rtcp/video/VideoCodecInformation.h"

namespace
{
using h263_test::Picture;
using h263_test::SGob;
using Bytes = std::vector<uint8_t>;

TEST(DAVUH263InformationTest, CifPictureWithGobs1To17)
{
    std::vector<SGob> vecGobs;
    for (uint8_t gn = 1; gn <= 17; ++gn)
    {
        vecGobs.push_back({gn * 100u * 8u, gn});
    }
    const Bytes vec = Picture(3, vecGobs, 1900, false, 9);
    DAVUH263Information info;
    const DAVUH263Info* p = nullptr;
    ASSERT_EQ(0, info.GetInfo(vec.data(), static_cast<uint32_t>(vec.size()), p));
    EXPECT_EQ(p->sourceFormat, 3);
    EXPECT_EQ(p->pictureType, 1);
    EXPECT_EQ(p->pictureQuant, 9);
    EXPECT_EQ(p->totalMBs, 396);
    ASSERT_EQ(p->numberOfGOBs, 18);
    for (uint8_t i = 0; i < 18; ++i)
    {
        SCOPED_TRACE(int(i));
        EXPECT_EQ(p->mbsInGOB[i], 22);
        EXPECT_EQ(p->gobNumber[i], i);
        EXPECT_EQ(p->gobByteOffset[i], i * 100u);
        EXPECT_EQ(p->gobStartBit[i], 0);
    }
    EXPECT_EQ(p->gobByteOffset[18], vec.size());
    EXPECT_EQ(p->CalculateMBOffset(5), 110);
    EXPECT_EQ(p->CalculateMBOffset(19), -1);
}

TEST(DAVUH263InformationTest, UnalignedGobStartsAndSkippedGobs)
{
    for (uint8_t uBit = 1; uBit < 8; ++uBit)
    {
        SCOPED_TRACE(int(uBit));
        const Bytes vec = Picture(2, {{400 * 8 + uBit, 3}, {900 * 8 + 7 - uBit, 8}}, 1000);
        DAVUH263Information info;
        const DAVUH263Info* p = nullptr;
        ASSERT_EQ(0, info.GetInfo(vec.data(), static_cast<uint32_t>(vec.size()), p));
        ASSERT_EQ(p->numberOfGOBs, 3);
        EXPECT_EQ(p->gobByteOffset[1], 400u);
        EXPECT_EQ(p->gobStartBit[1], uBit);
        EXPECT_EQ(p->gobNumber[1], 3);
        EXPECT_EQ(p->gobByteOffset[2], 900u);
        EXPECT_EQ(p->gobStartBit[2], 7 - uBit);
        EXPECT_EQ(p->gobNumber[2], 8);
        EXPECT_EQ(p->mbsInGOB[0], 33);
        EXPECT_EQ(p->mbsInGOB[1], 55);
        EXPECT_EQ(p->mbsInGOB[2], 11);
    }
}

TEST(DAVUH263InformationTest, RefusedPictures)
{
    DAVUH263Information info;
    const DAVUH263Info* p = nullptr;
    const Bytes vecCif = Picture(3, {{800, 1}}, 200);
    Bytes vecNoPsc = vecCif;
    vecNoPsc[2] = 0x40;
    std::vector<SGob> vecTooMany;
    for (uint8_t gn = 1; gn <= 31; ++gn)
    {
        vecTooMany.push_back({gn * 40u * 8u, gn});
    }
    const Bytes vecCases[] = {
        vecNoPsc,
        Picture(6, {}, 100),                     // custom format
        Picture(7, {}, 100),                     // extended type
        Picture(0, {}, 100),                     // forbidden
        Picture(3, vecTooMany, 1300),            // 31 GOB start codes
        Picture(3, {{800, 5}, {1600, 4}}, 300),  // GOB numbers falling
        Picture(2, {{800, 10}}, 300),            // more macroblocks than a QCIF picture has
        Bytes(vecCif.begin(), vecCif.begin() + 7),
    };
    for (const Bytes& vec : vecCases)
    {
        EXPECT_EQ(-1, info.GetInfo(vec.data(), static_cast<uint32_t>(vec.size()), p)) << &vec - vecCases;
    }
    EXPECT_EQ(-1, info.GetInfo(nullptr, 100, p));
}

// The picture in a heap block of its exact size, so that a read past its end is caught.
struct SExactFrame
{
    explicit SExactFrame(const Bytes& rvec) : data(new uint8_t[rvec.size()]), size(static_cast<uint32_t>(rvec.size()))
    {
        std::copy(rvec.begin(), rvec.end(), data.get());
    }
    std::unique_ptr<uint8_t[]> data;
    uint32_t size;
};

TEST(DAVUH263InformationTest, MacroblockWalkEndsWhereTheWriterEnded)
{
    const char* const kPictures[] = {
        "format=2 gobs=1,2,3,4,5,6,7,8",                          // intra QCIF, every GOB header
        "format=3 inter=1 gobs=1,3,5,8,13,17 events=3",           // inter CIF, GOB headers left out
        "format=1 inter=1 cpm=1 psupp=3 gobs=2,4",                // CPM, a chain of PSUPP bytes
        "format=2 inter=1 gobs=4 heavy=1 heavyevents=40 seed=7",  // long blocks with escapes
        "format=4 gobs=3,9,17 seed=3",                            // 4CIF
        "format=2 gobs=1,2,3,4,5,6,7,8 big=20",                   // one 63-escape macroblock
    };
    for (const char* pszArgs : kPictures)
    {
        SCOPED_TRACE(pszArgs);
        const h263_test::SGenerated gen = h263_test::Generate(pszArgs);
        ASSERT_FALSE(gen.mbs.empty());
        const SExactFrame frame(gen.picture);
        DAVUH263Information info;
        const DAVUH263Info* p = nullptr;
        ASSERT_EQ(0, info.GetInfo(frame.data.get(), frame.size, p));
        ASSERT_EQ(p->numberOfGOBs, gen.mbs.back().entry + 1);
        ASSERT_EQ(p->totalMBs, gen.mbs.size());
        for (uint8_t g = 0; g < p->numberOfGOBs; ++g)
        {
            const DAVUH263MBInfo* pMb = nullptr;
            ASSERT_EQ(0, info.GetMBInfo(frame.data.get(), frame.size, g, pMb)) << int(g);
            ASSERT_GE(pMb->mbCapacity, p->totalMBs);
            const int32_t nFirst = p->CalculateMBOffset(g);
            for (int32_t k = nFirst; k < nFirst + p->mbsInGOB[g]; ++k)
            {
                SCOPED_TRACE(k);
                EXPECT_EQ(gen.mbs[k].entry, g);
                EXPECT_EQ(pMb->mbEndBit[k], gen.mbs[k].endBit);
                EXPECT_EQ(pMb->mbHorizontalMVD[k], gen.mbs[k].h);
                EXPECT_EQ(pMb->mbVerticalMVD[k], gen.mbs[k].v);
            }
            if (g > 0)
            {
                EXPECT_EQ(p->gobQuant[g], 12);
            }
        }
    }
}

TEST(DAVUH263InformationTest, RefusedMacroblockWalks)
{
    const h263_test::SGenerated gen = h263_test::Generate("format=2 gobs=3,6");
    ASSERT_FALSE(gen.mbs.empty());
    const uint32_t uSize = static_cast<uint32_t>(gen.picture.size());
    DAVUH263Information info;
    const DAVUH263Info* p = nullptr;
    const DAVUH263MBInfo* pMb = nullptr;

    EXPECT_EQ(-1, info.GetMBInfo(gen.picture.data(), uSize, 0, pMb));  // no picture analysed
    ASSERT_EQ(0, info.GetInfo(gen.picture.data(), uSize, p));
    EXPECT_EQ(-1, info.GetMBInfo(gen.picture.data(), uSize, 3, pMb));
    EXPECT_EQ(-1, info.GetMBInfo(gen.picture.data(), uSize - 1, 0, pMb));
    EXPECT_EQ(-1, info.GetMBInfo(nullptr, uSize, 0, pMb));
    ASSERT_EQ(0, info.GetMBInfo(gen.picture.data(), uSize, 2, pMb));

    // cut inside the last GOB: its walk reaches the frame end and the object is reset
    const SExactFrame cut(Bytes(gen.picture.begin(), gen.picture.end() - 40));
    ASSERT_EQ(0, info.GetInfo(cut.data.get(), cut.size, p));
    ASSERT_EQ(0, info.GetMBInfo(cut.data.get(), cut.size, 1, pMb));
    EXPECT_EQ(-1, info.GetMBInfo(cut.data.get(), cut.size, 2, pMb));
    EXPECT_EQ(-1, info.GetMBInfo(cut.data.get(), cut.size, 1, pMb));

    // the first macroblock begins with 0000 0001, which no MCBPC code of an intra picture has
    Bytes vecBad = gen.picture;
    vecBad[6] = 0x00;
    vecBad[7] = 0x40;
    ASSERT_EQ(0, info.GetInfo(vecBad.data(), uSize, p));
    EXPECT_EQ(-1, info.GetMBInfo(vecBad.data(), uSize, 0, pMb));

    // syntax-based arithmetic coding and PB-frames code their macroblocks otherwise
    for (const auto& [uByte, uBit] : {std::pair<int, uint8_t>{5, 0x80}, {5, 0x20}})
    {
        Bytes vec = gen.picture;
        vec[uByte] |= uBit;
        ASSERT_EQ(0, info.GetInfo(vec.data(), uSize, p));
        EXPECT_EQ(-1, info.GetMBInfo(vec.data(), uSize, 0, pMb)) << int(uBit);
    }
}

TEST(DAVUH264InformationTest, ParameterSetsAndIdrSlice)
{
    const Bytes vec = {0,    0,    0,    1,    0x67, 0x42, 0x00, 0x1E, 0xDA, 0,    0,    1,
                       0x68, 0xCE, 0x3C, 0x80, 0,    0,    1,    0x65, 0x88, 0x84, 0x21, 0xA0};
    DAVUH264Information info;
    const DAVUH264Info* p = nullptr;
    ASSERT_EQ(0, info.GetInfo(vec.data(), static_cast<uint32_t>(vec.size()), p));
    ASSERT_EQ(p->naluCount, 3);
    EXPECT_EQ(p->layerCount, 1);
    const uint8_t kStart[] = {4, 3, 3};
    const uint32_t kSize[] = {5, 4, 5};
    const uint8_t kKind[] = {7, 8, 5};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(p->startCodeLength[i], kStart[i]);
        EXPECT_EQ(p->naluSize[i], kSize[i]);
        EXPECT_EQ(p->naluKind[i], kKind[i]);
        EXPECT_EQ(p->naluNri[i], 0x60);
    }
    EXPECT_EQ(p->layerEnd[0], vec.size());
    EXPECT_EQ(p->pacsi[0].S, 1);
    EXPECT_EQ(p->pacsi[2].E, 1);
    EXPECT_EQ(p->svcHeader[2].idr, 1);

    // an object not reset keeps the analysis of a frame of the same length
    Bytes vecOther = vec;
    vecOther[19] = 0x41;
    ASSERT_EQ(0, info.GetInfo(vecOther.data(), static_cast<uint32_t>(vecOther.size()), p));
    EXPECT_EQ(p->naluKind[2], 5);
    info.Reset();
    ASSERT_EQ(0, info.GetInfo(vecOther.data(), static_cast<uint32_t>(vecOther.size()), p));
    EXPECT_EQ(p->naluKind[2], 1);
}

TEST(DAVUH264InformationTest, RefusedAccessUnits)
{
    const Bytes vecCases[] = {
        {0x67, 0x42, 0x00, 0x1E, 0xDA},  // no start code
        {0, 0, 1, 0x00, 0x42, 0x00},     // NAL unit type 0
        {0, 0, 1, 0x74, 0x40, 0x10},     // type 20 without its extension
        {0, 0, 1},                       // too short
    };
    DAVUH264Information info;
    const DAVUH264Info* p = nullptr;
    for (const Bytes& vec : vecCases)
    {
        EXPECT_EQ(-1, info.GetInfo(vec.data(), static_cast<uint32_t>(vec.size()), p));
    }
}
}  // namespace
