// The module's header parser, datagram classifier, clocks and helpers: the edge cases of the
// header layout, agreement with the RTP stack's own packet parser on the same bytes, and clocks
// driven by the simulated clock.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Rtp/RtpCore/CRtpPacket.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

using namespace ModuleRTPUtility;

namespace
{
using Bytes = std::vector<uint8_t>;

// Byte 0 = 0x80 | extra bits; CSRC words 0x0C0C0C00 + index.
Bytes Header(uint8_t uByte0, size_t uTotal)
{
    // Every byte that is not set here stays 0, so the marker, payload type, sequence number,
    // timestamp and SSRC read as 0. uTotal must be at least 1, since byte 0 is written without a
    // check.
    Bytes vec(uTotal, 0);
    vec[0] = uByte0;
    const uint8_t uCC = uByte0 & 0x0F;
    // The second condition writes a CSRC word only when all four of its bytes lie inside uTotal.
    // With 0x8F and 71 bytes the word for u = 14 would end at 12 + 56 + 4 = 72, so it is left out
    // and a cut packet can be built without writing past the vector.
    for (uint8_t u = 0; u < uCC && 12u + 4u * u + 4u <= uTotal; ++u)
    {
        AssignUWord32ToBuffer(vec.data() + 12 + 4 * u, 0x0C0C0C00u + u);
    }
    return vec;
}

// CSRC count uCC, an extension (profile, word count) and its data bytes; further bytes follow.
Bytes WithExtension(uint8_t uCC, uint16_t uProfile, uint16_t uWords, const Bytes& rvecData, size_t uTail = 0)
{
    // 0x90 is version 2 with the extension bit set; uCC fills the low four bits and must stay
    // below 16, or it would spill into the flags.
    Bytes vec = Header(static_cast<uint8_t>(0x90 | uCC), 12 + 4u * uCC);
    const size_t uAt = vec.size();
    vec.resize(uAt + 4);
    AssignUWord16ToBuffer(vec.data() + uAt, uProfile);
    // The word count is written as given and not worked out from rvecData, so a case can claim
    // more extension words than the packet holds.
    AssignUWord16ToBuffer(vec.data() + uAt + 2, uWords);
    vec.insert(vec.end(), rvecData.begin(), rvecData.end());
    vec.resize(vec.size() + uTail, 0xEE);
    return vec;
}

// For a packet that must be refused only bValid is compared, so the remaining expectations of such
// a case are plain zeros. vecEnergy may be shorter than the CSRC list: levels beyond its end are
// expected to be 0.
struct SParseCase
{
    const char* pszName;
    Bytes vecPacket;
    bool bValid;
    uint16_t uHeaderLength;
    std::vector<uint8_t> vecEnergy;  // the levels expected (energy count = CSRC count)
    uint32_t uTfrc1;
    uint32_t uTfrc2;
};

std::vector<SParseCase> ParseCases()
{
    // The first word yields its low 24 bits, 0x010203 out of 10 01 02 03, and the second is taken
    // whole as 0x0A0B0C0D.
    const Bytes vecTfrc8 = {0x10, 0x01, 0x02, 0x03, 0x0A, 0x0B, 0x0C, 0x0D};
    // The first eight bytes are the same as in the valid block, so only the length can make the
    // parser leave both TFRC values at 0.
    Bytes vecTfrc12 = vecTfrc8;
    vecTfrc12.resize(12, 0x55);
    // An expected header length is 12, plus 4 per CSRC, plus 4 for the extension header and 4 per
    // extension word. Energy for 3 sources gives 12 + 12 + 4 + 4 = 32, and its fourth level, 44,
    // must not show up since there are only three sources. Bytes after that length are payload and
    // do not count.
    return {
        {"twelve bytes", Header(0x80, 12), true, 12, {}, 0, 0},
        {"eleven bytes", Header(0x80, 11), false, 0, {}, 0, 0},
        {"version 0", Header(0x00, 20), false, 0, {}, 0, 0},
        {"version 1", Header(0x40, 20), false, 0, {}, 0, 0},
        {"version 3", Header(0xC0, 20), false, 0, {}, 0, 0},
        {"fifteen CSRC in 71 bytes", Header(0x8F, 71), false, 0, {}, 0, 0},
        {"fifteen CSRC in 72 bytes", Header(0x8F, 72), true, 72, {}, 0, 0},
        {"extension header cut to 3 bytes", Header(0x90, 15), false, 0, {}, 0, 0},
        {"empty extension", WithExtension(0, 0x1000, 0, {}), true, 16, {}, 0, 0},
        {"extension longer than the packet", WithExtension(0, 0x1000, 3, Bytes(8, 0)), false, 0, {}, 0, 0},
        {"extension ending at the end", WithExtension(0, 0x1000, 2, Bytes(8, 0)), true, 24, {}, 0, 0},
        // 16384 words are 65536 bytes, not 0: a packet without them is refused.
        {"extension of 16384 words", WithExtension(0, 0x1000, 16384, {}, 40), false, 0, {}, 0, 0},
        {"extension of 0xFFFF words", WithExtension(0, 0x1000, 0xFFFF, {}, 40), false, 0, {}, 0, 0},
        {"energy for 3 sources in 4 bytes",
         WithExtension(3, 0xF0F0, 1, {11, 22, 33, 44}),
         true,
         12 + 12 + 8,
         {11, 22, 33},
         0,
         0},
        {"energy for 5 sources in 4 bytes", WithExtension(5, 0xF0F0, 1, {11, 22, 33, 44}), false, 0, {}, 0, 0},
        {"TFRC of 8 bytes", WithExtension(0, 0xBEDE, 2, vecTfrc8, 20), true, 24, {}, 0x010203, 0x0A0B0C0D},
        {"TFRC profile with 12 bytes", WithExtension(0, 0xBEDE, 3, vecTfrc12), true, 28, {}, 0, 0},
        {"CSRCs without extension", Header(0x82, 30), true, 20, {0, 0}, 0, 0},
    };
}

class HeaderParse : public ::testing::TestWithParam<SParseCase>
{};

TEST_P(HeaderParse, FollowsTheHeaderLayout)
{
    const SParseCase& rCase = GetParam();
    // An exact heap copy, so that a read past the end is caught.
    const std::vector<uint8_t> vecExact(rCase.vecPacket);
    DAVURTPHeader header;
    // Zeroed because the level check below runs over the whole array: entries the parser does not
    // write must read as 0.
    memset(&header, 0, sizeof(header));
    uint32_t uTfrc1 = 0;
    uint32_t uTfrc2 = 0;
    const RTPHeaderParser parser(vecExact.data(), static_cast<uint32_t>(vecExact.size()));
    // An ASSERT, because the fields below can be compared only if the parser gave the expected
    // verdict.
    ASSERT_EQ(rCase.bValid, parser.Parse(header, uTfrc1, uTfrc2));
    if (!rCase.bValid)
    {
        return;
    }
    EXPECT_EQ(rCase.uHeaderLength, header.headerLength);
    const uint8_t uCC = vecExact[0] & 0x0F;
    EXPECT_EQ(uCC, header.numCSRCs);
    // The energy count follows the CSRC count even when there is no extension: two CSRCs without
    // one give a count of 2 with both levels 0.
    EXPECT_EQ(uCC, header.type.Audio.numEnergy);
    for (uint8_t u = 0; u < uCC; ++u)
    {
        EXPECT_EQ(0x0C0C0C00u + u, header.arrOfCSRCs[u]);
    }
    // Runs to kRtpCsrcSize and not just to uCC, so a level written beyond the last source is
    // noticed too.
    for (size_t u = 0; u < kRtpCsrcSize; ++u)
    {
        const uint8_t uExpected = u < rCase.vecEnergy.size() ? rCase.vecEnergy[u] : 0;
        EXPECT_EQ(uExpected, header.type.Audio.arrOfEnergy[u]) << "level " << u;
    }
    EXPECT_EQ(rCase.uTfrc1, uTfrc1);
    EXPECT_EQ(rCase.uTfrc2, uTfrc2);
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderParse, ::testing::ValuesIn(ParseCases()),
                         [](const ::testing::TestParamInfo<SParseCase>& rInfo) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter name and wants the names unique. "twelve bytes" becomes
                             // "twelve_bytes", so two cases must differ in more than their
                             // punctuation.
                             std::string str = rInfo.param.pszName;
                             for (char& c : str)
                             {
                                 // The cast matters where char is signed: isalnum is undefined for
                                 // negative values other than EOF.
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return str;
                         });

TEST(RTPHeaderParser, ReadsTheFixedFieldsAndThePaddingCount)
{
    // 0xA1 is version 2 with the padding bit and one CSRC; 0xE2 is the marker bit over payload
    // type 0x62. After the 16 header bytes come one payload byte, 0x99, and three padding bytes,
    // the last of which holds the count 3.
    const Bytes vec = {0xA1, 0xE2, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02,
                       0x03, 0x04, 0x11, 0x22, 0x33, 0x44, 0x99, 0x98, 0x97, 0x03};
    DAVURTPHeader header;
    memset(&header, 0, sizeof(header));
    uint32_t uTfrc1 = 0;
    uint32_t uTfrc2 = 0;
    ASSERT_TRUE(RTPHeaderParser(vec.data(), static_cast<uint32_t>(vec.size())).Parse(header, uTfrc1, uTfrc2));
    EXPECT_EQ(1, header.markerBit);
    EXPECT_EQ(0x62, header.payloadType);
    EXPECT_EQ(0x1234, header.sequenceNumber);
    EXPECT_EQ(0x89ABCDEFu, header.timestamp);
    EXPECT_EQ(0x01020304u, header.ssrc);
    EXPECT_EQ(1, header.numCSRCs);
    EXPECT_EQ(0x11223344u, header.arrOfCSRCs[0]);
    EXPECT_EQ(3, header.paddingLength);
    // Padding sits at the end of the packet and is reported on its own, so it does not enter the
    // header length.
    EXPECT_EQ(16, header.headerLength);
}

TEST(RTPHeaderParser, NullOrEmptyViewsAreNeitherRtcpNorValid)
{
    DAVURTPHeader header;
    memset(&header, 0, sizeof(header));
    uint32_t u1 = 0;
    uint32_t u2 = 0;
    // The length claims 100 bytes, so only a check of the pointer itself can keep the parser from
    // reading through null.
    EXPECT_FALSE(RTPHeaderParser(nullptr, 100).RTCP());
    EXPECT_FALSE(RTPHeaderParser(nullptr, 100).Parse(header, u1, u2));
    // The value would mean RTCP as a second byte, but a view of one byte has no second byte to
    // judge.
    const uint8_t uOne = 0xC8;
    EXPECT_FALSE(RTPHeaderParser(&uOne, 1).RTCP());
}

TEST(RTPHeaderParser, TellsRtcpBySecondByte)
{
    // The byte is judged whole, marker bit included: 200 is the marker over payload type 72 and
    // counts as RTCP, while a plain 72 stays RTP.
    for (int nByte = 0; nByte < 256; ++nByte)
    {
        const uint8_t au[2] = {0x80, static_cast<uint8_t>(nByte)};
        const bool bRtcp = nByte == 192 || (nByte >= 200 && nByte <= 207);
        EXPECT_EQ(bRtcp, RTPHeaderParser(au, 2).RTCP()) << nByte;
    }
}

// CRtpPacket of the RTP stack on the same bytes: valid headers read alike, field by field.
bool ParseWithRtpStack(const Bytes& rvec, CRtpPacket& rPacket)
{
    // The bytes are copied in before ResizePacket is told their number, and Parse comes last. A
    // failure of either call counts as a refusal, which is the verdict compared with the module's
    // parser.
    rPacket.Initialize(CRtpPacket::uRTP_FIX_HEADER_SIZE);
    memcpy(rPacket.GetHeaderPtr(), rvec.data(), rvec.size());
    return QV_SUCCEEDED(rPacket.ResizePacket(static_cast<uint16_t>(rvec.size()))) && QV_SUCCEEDED(rPacket.Parse());
}

TEST(RTPHeaderParser, AgreesWithTheRtpStackOnRandomHeaders)
{
    // Placement new puts the packet into static storage, so nothing frees it on its own: the
    // destructor is called by hand at the end. The one object is reused for all cases, with
    // Initialize called for each.
    alignas(CRtpPacket) static uint8_t s_auStorage[sizeof(CRtpPacket)];
    CRtpPacket* pPacket = new (s_auStorage) CRtpPacket;
    // The fixed seed makes case n the same bytes in every run, so the number in a failure message
    // is enough to find it again. An extra draw anywhere in the loop changes all the cases after
    // it.
    std::mt19937 rng(20240601);
    unsigned uValid = 0;
    for (int n = 0; n < 20000; ++n)
    {
        const uint8_t uCC = static_cast<uint8_t>(rng() % 16);
        const bool bExtension = rng() % 2 == 0;
        Bytes vec(12 + 4u * uCC);
        for (uint8_t& ru : vec)
        {
            ru = static_cast<uint8_t>(rng());
        }
        // Mostly version 2 and never padding, which the stack checks against the payload and the
        // module leaves to its receiver.
        vec[0] = static_cast<uint8_t>((rng() % 8 == 0 ? (rng() % 4) << 6 : 0x80) | (bExtension ? 0x10 : 0) | uCC);
        if (bExtension)
        {
            // One profile in three is 0xBEDE, so the TFRC branch is met often. The word count is
            // mostly 0 to 5, up to 20 bytes against a tail of 0 to 39, which gives both extensions
            // that fit and extensions that overrun; one in eight is any 16-bit value.
            const uint16_t uProfile = rng() % 3 == 0 ? 0xBEDE : static_cast<uint16_t>(rng());
            const uint16_t uWords = static_cast<uint16_t>(rng() % 8 == 0 ? rng() : rng() % 6);
            vec.push_back(static_cast<uint8_t>(uProfile >> 8));
            vec.push_back(static_cast<uint8_t>(uProfile));
            vec.push_back(static_cast<uint8_t>(uWords >> 8));
            vec.push_back(static_cast<uint8_t>(uWords));
        }
        vec.resize(vec.size() + rng() % 40);
        // Starts behind the extension header, so the profile and word count just written survive
        // the random fill.
        for (size_t u = 12 + 4u * uCC + (bExtension ? 4 : 0); u < vec.size(); ++u)
        {
            vec[u] = static_cast<uint8_t>(rng());
        }
        // One packet in four is cut to a random shorter length, possibly 0, so that cuts fall
        // inside the fixed header, the CSRC list and the extension as well.
        if (rng() % 4 == 0 && vec.size() > 1)
        {
            vec.resize(rng() % vec.size());
        }
        DAVURTPHeader header;
        memset(&header, 0, sizeof(header));
        uint32_t u1 = 0;
        uint32_t u2 = 0;
        const bool bOurs = RTPHeaderParser(vec.data(), static_cast<uint32_t>(vec.size())).Parse(header, u1, u2);
        const bool bStack = ParseWithRtpStack(vec, *pPacket);
        // The verdicts must match first; the fields are compared only for packets that both
        // parsers accept.
        ASSERT_EQ(bStack, bOurs) << "case " << n;
        if (!bOurs)
        {
            continue;
        }
        ++uValid;
        EXPECT_EQ(pPacket->GetMarkerBit() ? 1 : 0, header.markerBit);
        EXPECT_EQ(pPacket->GetPayloadType(), header.payloadType);
        EXPECT_EQ(pPacket->GetSequenceNumber(), header.sequenceNumber);
        EXPECT_EQ(pPacket->GetTimestamp(), header.timestamp);
        EXPECT_EQ(pPacket->GetSsrc(), header.ssrc);
        EXPECT_EQ(pPacket->GetCsrcCount(), header.numCSRCs);
        EXPECT_EQ(pPacket->GetHeaderSize(), header.headerLength);
    }
    // Agreement on refusals alone would say little, so more than 5000 of the 20000 packets must
    // have been accepted and compared field by field.
    EXPECT_GT(uValid, 5000u);
    pPacket->~CRtpPacket();
}

TEST(ModuleRTPUtilityClocks, ReadTheSimulatedClockFromAFixedEpoch)
{
    // The clock starts at 5000 ms, which the wall clock shows as 5 seconds after
    // kTestClockEpochSeconds.
    CTestClock clock(5000);
    ASSERT_TRUE(clock.IsInstalled());
    uint32_t uSeconds = 0;
    uint32_t uMicroseconds = 0;
    WallClock(uSeconds, uMicroseconds);
    EXPECT_EQ(kTestClockEpochSeconds + 5, uSeconds);
    EXPECT_EQ(0u, uMicroseconds);
    const uint32_t uMs = GetTimeInMS();
    // The product is formed in 64 bits and then cut to 32, the same wrap the millisecond counter
    // is expected to show.
    EXPECT_EQ(static_cast<uint32_t>((uint64_t{kTestClockEpochSeconds} + 5) * 1000), uMs);
    uint32_t uSecs = 0;
    // Starts at 1 so that the 0 expected below proves that CurrentNTP wrote it.
    uint32_t uFrac = 1;
    EXPECT_EQ(0, CurrentNTP(uSecs, uFrac));
    // NTP counts seconds from 1900 and the wall clock from 1970; kNtpJan1970 is the distance
    // between the two.
    EXPECT_EQ(kTestClockEpochSeconds + 5 + kNtpJan1970, uSecs);
    EXPECT_EQ(0u, uFrac);

    clock.AdvanceMs(500);
    EXPECT_EQ(uMs + 500, GetTimeInMS());
    EXPECT_EQ(static_cast<uint32_t>((uint64_t{kTestClockEpochSeconds} + 5) * 1000000 + 500000),
              GetTimeInMicroSeconds());
    CurrentNTP(uSecs, uFrac);
    // The fraction counts in units of 2^-32 s, so 500 ms is 2^31.
    EXPECT_EQ(0x80000000u, uFrac);
    // 8000 ticks a second of NTP time: the seconds wrap modulo 2^32, the half second adds 4000.
    EXPECT_EQ(8000u * uSecs + 4000u, CurrentRTP(8000));
    EXPECT_EQ(16000u * uSecs + 8000u, CurrentRTP(16000));
}

TEST(ModuleRTPUtilityClocks, ReadTheTimeOfDayWithoutTestClock)
{
    uint32_t uSeconds = 0;
    uint32_t uMicroseconds = 0;
    WallClock(uSeconds, uMicroseconds);
    // Read after WallClock, so the wall clock may lag it but not lead it; two seconds are allowed
    // for a second boundary or a slow machine.
    const uint32_t uNow = static_cast<uint32_t>(time(nullptr));
    EXPECT_LE(uSeconds, uNow);
    EXPECT_GE(uSeconds + 2, uNow);
    EXPECT_LT(uMicroseconds, 1000000u);
}

TEST(ModuleRTPUtility, ConvertsNtpTimeToMilliseconds)
{
    EXPECT_EQ(1500u, ConvertNTPTimeToMS(1, 0x80000000u));
    EXPECT_EQ(0u, ConvertNTPTimeToMS(0, 0));
    // The last whole second whose milliseconds fit into 32 bits: 4294967250 lies below 2^32 =
    // 4294967296, and one second more would wrap. 0x40000000 is a quarter second, hence the 250.
    EXPECT_EQ(static_cast<uint32_t>(4294967u * 1000u + 250u), ConvertNTPTimeToMS(4294967u, 0x40000000u));
}

TEST(ModuleRTPUtility, ComparesNamesWithoutCaseOverAGivenSpan)
{
    EXPECT_TRUE(StringCompare("CN", "cn", 2));
    // "telephone-event" has 15 characters, so the span ends before "-x" and the longer name still
    // matches.
    EXPECT_TRUE(StringCompare("telephone-event-x", "telephone-event", 15));
    EXPECT_TRUE(StringCompare("PCMU", "pcmu", 4));
    EXPECT_FALSE(StringCompare("PCMA", "pcmu", 4));
    // The shorter name ends inside the span: its terminator is compared with 'n' and differs.
    EXPECT_FALSE(StringCompare("c", "cn", 2));
}

TEST(ModuleRTPUtility, PowersOfTwoAndBigEndianBytes)
{
    EXPECT_EQ(0x80000000u, pow2(31));
    // Shifting a 32-bit value by 32 is undefined in C++, so this exponent needs a result of its
    // own, 0.
    EXPECT_EQ(0u, pow2(32));
    EXPECT_EQ(1u, pow2(0));
    uint8_t au[4] = {};
    AssignUWord32ToBuffer(au, 0x01020304u);
    EXPECT_EQ((Bytes{1, 2, 3, 4}), Bytes(au, au + 4));
    EXPECT_EQ(0x01020304u, BufferToUWord32(au));
    // Only the low 24 bits are written: 0xAA is dropped, and the fourth byte of au is not looked
    // at.
    AssignUWord24ToBuffer(au, 0xAABBCCDDu);
    EXPECT_EQ((Bytes{0xBB, 0xCC, 0xDD}), Bytes(au, au + 3));
    AssignUWord16ToBuffer(au, 0xBEEF);
    EXPECT_EQ(0xBEEF, BufferToUWord16(au));
}

TEST(ModuleRTPUtility, RandomValuesDiffer)
{
    // 32 draws of 32 bits: equal neighbours once in 2^27 runs.
    uint32_t uPrevious = RandomUWord32();
    unsigned uDifferent = 0;
    for (int n = 0; n < 32; ++n)
    {
        const uint32_t u = RandomUWord32();
        uDifferent += u != uPrevious ? 1 : 0;
        uPrevious = u;
    }
    EXPECT_GE(uDifferent, 31u);
}
}  // namespace
