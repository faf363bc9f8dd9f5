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
        // The first field is a bit offset, so start code gn lies at byte 100 * gn with start bit
        // 0. The picture start takes table entry 0, which is why 17 GOB start codes make 18
        // entries below.
        vecGobs.push_back({gn * 100u * 8u, gn});
    }
    const Bytes vec = Picture(3, vecGobs, 1900, false, 9);
    DAVUH263Information info;
    const DAVUH263Info* p = nullptr;
    ASSERT_EQ(0, info.GetInfo(vec.data(), static_cast<uint32_t>(vec.size()), p));
    EXPECT_EQ(p->sourceFormat, 3);
    EXPECT_EQ(p->pictureType, 1);
    EXPECT_EQ(p->pictureQuant, 9);
    // CIF has 18 GOBs of 22 macroblocks, 396 in all.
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
    // One entry past the last GOB holds the frame length, so the size of entry i is offset i + 1
    // minus offset i, for the last GOB too.
    EXPECT_EQ(p->gobByteOffset[18], vec.size());
    // Entry 5 starts after five GOBs of 22 macroblocks, hence 110. Index 19 lies outside the 18
    // entries and gives -1, which a caller has to tell from an offset.
    EXPECT_EQ(p->CalculateMBOffset(5), 110);
    EXPECT_EQ(p->CalculateMBOffset(19), -1);
}

TEST(DAVUH263InformationTest, UnalignedGobStartsAndSkippedGobs)
{
    // The second GOB uses 7 - uBit, so the two starts together cover all eight bit positions, the
    // aligned one when uBit is 7.
    for (size_t uBit = 1; uBit < 8; ++uBit)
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
        // Skipped GOBs count towards the entry before them. With 11 macroblocks in a QCIF GOB,
        // entry 0 covers GOBs 0 to 2 (33), entry 1 GOBs 3 to 7 (55) and entry 2 GOB 8 alone (11),
        // together the 99 of the picture.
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
    // The picture start code is sixteen zero bits, a one and five zeros. 0x40 in the third byte
    // moves the one a bit too late, so the frame no longer begins with it.
    vecNoPsc[2] = 0x40;
    std::vector<SGob> vecTooMany;
    // The last start code sits at byte 1240 of 1300, so it is the number of codes that is refused
    // and not their position.
    for (uint8_t gn = 1; gn <= 31; ++gn)
    {
        vecTooMany.push_back({gn * 40u * 8u, gn});
    }
    // The QCIF case with GOB number 10 would put GOBs 0 to 9, 110 macroblocks, into entry 0, while
    // the picture has 99. The last case is the accepted CIF picture cut to its first 7 bytes.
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
        // The pointer difference is the index of the case, printed when it fails.
        EXPECT_EQ(-1, info.GetInfo(vec.data(), static_cast<uint32_t>(vec.size()), p)) << &vec - vecCases;
    }
    EXPECT_EQ(-1, info.GetInfo(nullptr, 100, p));
}

// The picture in a heap block of its exact size, so that a read past its end is caught.
struct SExactFrame
{
    // The array has no spare capacity behind its last byte, which a vector does not promise.
    explicit SExactFrame(const Bytes& rvec) : data(new uint8_t[rvec.size()]), size(static_cast<uint32_t>(rvec.size()))
    {
        std::copy(rvec.begin(), rvec.end(), data.get());
    }
    std::unique_ptr<uint8_t[]> data;
    uint32_t size;
};

TEST(DAVUH263InformationTest, MacroblockWalkEndsWhereTheWriterEnded)
{
    // Each string is an argument list for h263_test::Generate, which returns the picture together
    // with the entry, end bit and motion vector differences of the macroblocks it wrote. Those
    // records are the expected values of the walk.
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
        // back() on an empty list is undefined, so the test must stop here if nothing was
        // generated.
        ASSERT_FALSE(gen.mbs.empty());
        const SExactFrame frame(gen.picture);
        DAVUH263Information info;
        const DAVUH263Info* p = nullptr;
        ASSERT_EQ(0, info.GetInfo(frame.data.get(), frame.size, p));
        // Entries count from 0, so the entry of the last macroblock plus one is the table length:
        // gobs=2,4 gives entries 0, 1 and 2.
        ASSERT_EQ(p->numberOfGOBs, gen.mbs.back().entry + 1);
        ASSERT_EQ(p->totalMBs, gen.mbs.size());
        for (uint8_t g = 0; g < p->numberOfGOBs; ++g)
        {
            const DAVUH263MBInfo* pMb = nullptr;
            // One call walks one entry, but the result arrays are indexed by the macroblock's
            // place in the whole picture, not in its GOB.
            ASSERT_EQ(0, info.GetMBInfo(frame.data.get(), frame.size, g, pMb)) << int(g);
            // The loop below indexes up to totalMBs - 1, so the arrays must be at least that long.
            ASSERT_GE(pMb->mbCapacity, p->totalMBs);
            // With gobs=4 in a QCIF picture, entry 0 spans 44 macroblocks and entry 1 is checked
            // from k = 44 to 98.
            const int32_t nFirst = p->CalculateMBOffset(g);
            for (int32_t k = nFirst; k < nFirst + p->mbsInGOB[g]; ++k)
            {
                SCOPED_TRACE(k);
                EXPECT_EQ(gen.mbs[k].entry, g);
                EXPECT_EQ(pMb->mbEndBit[k], gen.mbs[k].endBit);
                EXPECT_EQ(pMb->mbHorizontalMVD[k], gen.mbs[k].h);
                EXPECT_EQ(pMb->mbVerticalMVD[k], gen.mbs[k].v);
            }
            // Entry 0 begins with the picture header and has no GOB header of its own, so the GOB
            // quantiser is compared from entry 1 on.
            if (g > 0)
            {
                EXPECT_EQ(p->gobQuant[g], 12);
            }
        }
    }
}

TEST(DAVUH263InformationTest, RefusedMacroblockWalks)
{
    // Two GOB headers make three entries, 0 to 2, so index 3 below is the first one out of range.
    const h263_test::SGenerated gen = h263_test::Generate("format=2 gobs=3,6");
    ASSERT_FALSE(gen.mbs.empty());
    const uint32_t uSize = static_cast<uint32_t>(gen.picture.size());
    DAVUH263Information info;
    const DAVUH263Info* p = nullptr;
    const DAVUH263MBInfo* pMb = nullptr;

    EXPECT_EQ(-1, info.GetMBInfo(gen.picture.data(), uSize, 0, pMb));  // no picture analysed
    ASSERT_EQ(0, info.GetInfo(gen.picture.data(), uSize, p));
    EXPECT_EQ(-1, info.GetMBInfo(gen.picture.data(), uSize, 3, pMb));
    // The size must be that of the analysed picture; one byte less is refused even with the same
    // data.
    EXPECT_EQ(-1, info.GetMBInfo(gen.picture.data(), uSize - 1, 0, pMb));
    EXPECT_EQ(-1, info.GetMBInfo(nullptr, uSize, 0, pMb));
    // The refusals above leave the analysis usable: the last entry is walked without another
    // GetInfo.
    ASSERT_EQ(0, info.GetMBInfo(gen.picture.data(), uSize, 2, pMb));

    // cut inside the last GOB: its walk reaches the frame end and the object is reset
    const SExactFrame cut(Bytes(gen.picture.begin(), gen.picture.end() - 40));
    // The GOB table does not reveal the missing 40 bytes, so GetInfo accepts the picture and the
    // loss shows up when the macroblocks are walked.
    ASSERT_EQ(0, info.GetInfo(cut.data.get(), cut.size, p));
    ASSERT_EQ(0, info.GetMBInfo(cut.data.get(), cut.size, 1, pMb));
    EXPECT_EQ(-1, info.GetMBInfo(cut.data.get(), cut.size, 2, pMb));
    // Entry 1 was walked successfully two calls earlier and is refused now because the failed walk
    // dropped the analysis. A caller has to run GetInfo again first.
    EXPECT_EQ(-1, info.GetMBInfo(cut.data.get(), cut.size, 1, pMb));

    // the first macroblock begins with 0000 0001, which no MCBPC code of an intra picture has
    Bytes vecBad = gen.picture;
    // The picture header takes 50 bits: start code 22, temporal reference 8, type 13, quantiser 5,
    // CPM 1 and PEI 1. The macroblock data therefore starts at the third bit of byte 6; its six
    // zeros and the leading 01 of byte 7 make 0000 0001.
    vecBad[6] = 0x00;
    vecBad[7] = 0x40;
    ASSERT_EQ(0, info.GetInfo(vecBad.data(), uSize, p));
    EXPECT_EQ(-1, info.GetMBInfo(vecBad.data(), uSize, 0, pMb));

    // syntax-based arithmetic coding and PB-frames code their macroblocks otherwise
    for (const auto& [uByte, uBit] : {std::pair<int, uint8_t>{5, 0x80}, {5, 0x20}})
    {
        Bytes vec = gen.picture;
        // The picture type field starts at bit 30. Its 11th bit, arithmetic coding, is bit 40 or
        // mask 0x80 of byte 5, and its 13th, PB-frames, is bit 42 or mask 0x20. GetInfo accepts
        // both pictures and the walk refuses them.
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
    // Sizes leave out the start codes: 4 + 5, 3 + 4 and 3 + 5 bytes add up to the 24 of the frame.
    const uint32_t kSize[] = {5, 4, 5};
    // The kind is the low five bits of the header byte: 0x67 gives 7, 0x68 gives 8 and 0x65 gives
    // 5.
    const uint8_t kKind[] = {7, 8, 5};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(p->startCodeLength[i], kStart[i]);
        EXPECT_EQ(p->naluSize[i], kSize[i]);
        EXPECT_EQ(p->naluKind[i], kKind[i]);
        // The NRI bits are kept in their place in the header byte, not shifted down: 0x65 & 0x60
        // is 0x60.
        EXPECT_EQ(p->naluNri[i], 0x60);
    }
    EXPECT_EQ(p->layerEnd[0], vec.size());
    // In a single layer, S is set on the first NAL unit and E on the last.
    EXPECT_EQ(p->pacsi[0].S, 1);
    EXPECT_EQ(p->pacsi[2].E, 1);
    EXPECT_EQ(p->svcHeader[2].idr, 1);

    // an object not reset keeps the analysis of a frame of the same length
    Bytes vecOther = vec;
    // Byte 19 is the header of the third unit, and 0x41 makes it type 1. The length stays 24, so
    // the next GetInfo still reports type 5 until Reset is called between the frames.
    vecOther[19] = 0x41;
    ASSERT_EQ(0, info.GetInfo(vecOther.data(), static_cast<uint32_t>(vecOther.size()), p));
    EXPECT_EQ(p->naluKind[2], 5);
    info.Reset();
    ASSERT_EQ(0, info.GetInfo(vecOther.data(), static_cast<uint32_t>(vecOther.size()), p));
    EXPECT_EQ(p->naluKind[2], 1);
}

TEST(DAVUH264InformationTest, RefusedAccessUnits)
{
    // 0x74 has type 20 in its low five bits. That type needs three extension bytes after the
    // header, and two follow here.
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
// Bytes with no zero, and GOB start codes at the given offsets.
Bytes LsvxLayer(size_t uSize, const std::vector<uint32_t>& rvecStarts)
{
    return h263_test::WithGobStarts(Bytes(uSize, 0x5A), rvecStarts);
}

TEST(DAVULSVXInformationTest, StartCodesOfEachLayer)
{
    DAVULSVXInformation info;
    const DAVULSVXInfo* p = nullptr;
    const Bytes vecWhole = LsvxLayer(1000, {0, 3, 400, 997});
    // Without a fragmentation header the whole frame is layer 0.
    ASSERT_EQ(0, info.GetInfo(vecWhole.data(), nullptr, 1000, p));
    // the picture start code at 0 is not a GOB start; the last one tested ends at the last byte
    ASSERT_EQ(p->layer[0].startCount, 3);
    EXPECT_EQ(p->layer[0].startOffset[0], 3u);
    EXPECT_EQ(p->layer[0].startOffset[1], 400u);
    EXPECT_EQ(p->layer[0].startOffset[2], 997u);
    // The entry after the last start code holds the layer length, so each GOB ends where the next
    // entry begins.
    EXPECT_EQ(p->layer[0].startOffset[3], 1000u);
    // The layer points into the caller's buffer, which therefore has to outlive the use of the
    // info.
    EXPECT_EQ(p->layer[0].layerData, vecWhole.data());
    EXPECT_EQ(info.Type(), 6);

    // fragments 0, 300, 0, 500 bytes: layers 1 and 3, each counted from its own first byte
    Bytes vecLayers = LsvxLayer(300, {100});
    const Bytes vecLayer3 = LsvxLayer(500, {10, 250});
    vecLayers.insert(vecLayers.end(), vecLayer3.begin(), vecLayer3.end());
    const uint32_t aOffset[] = {0, 0, 300, 300};
    const uint32_t aLength[] = {0, 300, 0, 500};
    const DAVURTPFragmentationHeader frag{4, aOffset, aLength};
    ASSERT_EQ(0, info.GetInfo(vecLayers.data(), &frag, 800, p));
    // Layer 0 had three start codes in the call before; an empty fragment must clear them and
    // leave a null pointer.
    EXPECT_EQ(p->layer[0].startCount, 0);
    EXPECT_EQ(p->layer[0].layerData, nullptr);
    ASSERT_EQ(p->layer[1].startCount, 1);
    EXPECT_EQ(p->layer[1].startOffset[0], 100u);
    EXPECT_EQ(p->layer[1].startOffset[1], 300u);
    ASSERT_EQ(p->layer[3].startCount, 2);
    EXPECT_EQ(p->layer[3].layerData, vecLayers.data() + 300);
    // Offset 250 of layer 3 is byte 550 of the frame, since the layer begins at byte 300.
    EXPECT_EQ(p->layer[3].startOffset[1], 250u);
    EXPECT_EQ(p->layer[3].startOffset[2], 500u);
}

TEST(DAVULSVXInformationTest, RefusedFrames)
{
    std::vector<uint32_t> vec32;
    // The start codes lie at 10, 20 and so on up to 330; dropping the last one below gives the
    // accepted limit of 32.
    for (uint32_t u = 0; u < 33; ++u)
    {
        vec32.push_back(10 + u * 10);
    }
    const Bytes vec33 = LsvxLayer(400, vec32);
    vec32.pop_back();
    const Bytes vec32Starts = LsvxLayer(400, vec32);
    // The 33 start codes fall 9, 10, 10 and 4 into the four fragments of 100 bytes. The empty
    // fragments behind them bring the count to 7, still accepted, or 8.
    const uint32_t aOffset[8] = {0, 100, 200, 300, 300, 300, 300, 300};
    const uint32_t aLength[8] = {100, 100, 100, 100, 0, 0, 0, 0};
    // The second fragment would run from 100 to 401, one byte past the frame of 400.
    const uint32_t aOutside[2] = {100, 301};
    struct SCase
    {
        const Bytes* pFrame;
        DAVURTPFragmentationHeader frag;
        bool bFrag;
        int32_t iResult;
    };
    const SCase cases[] = {
        {&vec32Starts, {}, false, 0},
        {&vec33, {}, false, -1},                     // 33 start codes in one layer
        {&vec33, {7, aOffset, aLength}, true, 0},    // split into layers of at most 10
        {&vec33, {8, aOffset, aLength}, true, -1},   // more than 7 fragments
        {&vec33, {2, aOffset, aOutside}, true, -1},  // a fragment running past the frame
        {&vec33, {2, aOffset, nullptr}, true, -1},   // no fragment lengths
    };
    DAVULSVXInformation info;
    for (const SCase& c : cases)
    {
        const DAVULSVXInfo* p = nullptr;
        // bFrag selects between a null header, where the frame is one layer, and the header of the
        // case.
        EXPECT_EQ(c.iResult, info.GetInfo(c.pFrame->data(), c.bFrag ? &c.frag : nullptr,
                                          static_cast<uint32_t>(c.pFrame->size()), p))
            << &c - cases;
    }
    const DAVULSVXInfo* p = nullptr;
    EXPECT_EQ(-1, info.GetInfo(vec33.data(), nullptr, 7, p));
    EXPECT_EQ(-1, info.GetInfo(nullptr, nullptr, 100, p));
}
}  // namespace
