// Received video payload headers read field by field, and malformed ones refused without a read
// outside the payload.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "voice_engine/rtp_rtcp/video/RTPPayloadParser.h"

namespace
{
using namespace ModuleRTPUtility;
using Bytes = std::vector<uint8_t>;

// Runs RTPPayloadParser over a table of payloads, each with its codec selector, the expected
// result of Parse and an optional check of the parsed fields. RunCase parses a heap copy of the
// bytes and calls the check only when success was both expected and reported. The check also
// receives the start of that copy, so pointers into the payload can be compared as offsets. StapA
// assembles aggregation packets for the table, while the later tests generate payloads around the
// unit limit and call the LSVX code conversions directly.
struct ParseCase
{
    const char* name;
    VideoCodecs codec;
    Bytes payload;
    bool ok;
    std::function<void(const RTPPayload&, const uint8_t*)> check;
};

// The payload is copied into a buffer of exactly its size, so ASan sees any read past it.
void RunCase(const ParseCase& c)
{
    SCOPED_TRACE(c.name);
    std::vector<uint8_t>* pBuffer = new std::vector<uint8_t>(c.payload);
    const uint8_t* p = pBuffer->empty() ? nullptr : pBuffer->data();
    RTPPayloadParser parser(c.codec, p, static_cast<uint16_t>(pBuffer->size()));
    RTPPayload parsed;
    const bool bOk = parser.Parse(parsed);
    // EXPECT and not ASSERT: a fatal failure would return from here and skip the delete below.
    EXPECT_EQ(bOk, c.ok);
    // Refused cases have a null check, and calling an empty std::function would throw. Fields are
    // not examined after a failed parse.
    if (bOk && c.ok && c.check)
    {
        // Has to run before the delete, because the parsed pointers lead into the buffer. An
        // ASSERT inside a check returns from the lambda only, so the buffer is still freed.
        c.check(parsed, p);
    }
    delete pBuffer;
}

// Writes the header byte, then each unit behind its size as 16 bits, high byte first: {0x65, 0x88}
// becomes 00 02 65 88. The default 0x78 is NRI 3 with type 24, STAP-A. The first unit thus starts
// at offset 3, which the pointer checks in the table count on.
Bytes StapA(std::initializer_list<Bytes> units, uint8_t uHeader = 0x78)
{
    Bytes vec{uHeader};
    for (const Bytes& unit : units)
    {
        vec.push_back(static_cast<uint8_t>(unit.size() >> 8));
        vec.push_back(static_cast<uint8_t>(unit.size()));
        vec.insert(vec.end(), unit.begin(), unit.end());
    }
    return vec;
}

TEST(RTPPayloadParserTest, CasesOfEachPayloadFormat)
{
    const std::vector<ParseCase> cases = {
        {"RFC 2190 mode A of header only",
         kH263,
         {0x00, 0x40, 0x00, 0x00},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             // The mode A header uses up all 4 bytes, which is valid: the length is 0 and the
             // pointer stands one past the end, so it must not be read through.
             EXPECT_EQ(r.info.H263.payloadLength, 0);
             EXPECT_EQ(r.info.H263.payloadData, p + 4);
             EXPECT_EQ(r.codedFrameType, kIFrame);
         }},
        {"RFC 2190 QCIF picture start, I bit says inter",
         kH263,
         {0x1B, 0x50, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0x08, 0x11, 0x22},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             EXPECT_EQ(r.info.H263.pictureStartFound, 1);
             EXPECT_EQ(r.info.H263.pictureWidth, 176);
             EXPECT_EQ(r.info.H263.pictureHeight, 144);
             EXPECT_EQ(r.codedFrameType, kPFrame);
             // 0x1B is 00 011 011 in binary: the F and P bits, then 3 bits to ignore at the start
             // and 3 at the end.
             EXPECT_EQ(r.info.H263.ignoredStartBits, 3);
             EXPECT_EQ(r.info.H263.ignoredEndBits, 3);
             EXPECT_EQ(r.info.H263.payloadLength, 7);
         }},
        {"RFC 2190 mode B",
         kH263,
         {0x80, 0x50, 0, 0, 0, 0, 0, 0, 0xAA},
         true,
         [](const RTPPayload& r, const uint8_t* p) { EXPECT_EQ(r.info.H263.payloadData, p + 8); }},
        {"RFC 2190 mode C shorter than its header", kH263, {0xC0, 0x50, 0, 0, 0, 0, 0, 0, 0}, false, nullptr},
        {"RFC 2190 of 2 bytes", kH263, {0x00, 0x00}, false, nullptr},
        {"RFC 4629 P=1 CIF key frame",
         kH2631998,
         {0x04, 0x00, 0x80, 0x02, 0x0C, 0x00, 0x00},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             // 0x0C holds source format 3 (CIF) and a clear 0x02 bit, meaning intra. The next case
             // sends 0x0E, where that bit is set, and reads as a P frame.
             EXPECT_EQ(r.codedFrameType, kIFrame);
             EXPECT_EQ(r.info.H263.pictureWidth, 352);
             EXPECT_EQ(r.info.H263.pictureHeight, 288);
             // With P set (0x04 in the first byte) the two leading zero bytes of the start code
             // are not transmitted. The payload therefore begins at 0x80, and this flag tells the
             // consumer to put the zeros back.
             EXPECT_EQ(r.info.H263.restoreTwoZeroBytes, 1);
             EXPECT_EQ(r.info.H263.startsAtSyncPoint, 1);
             EXPECT_EQ(r.info.H263.payloadData, p + 2);
         }},
        {"RFC 4629 P=1 inter picture",
         kH2631998,
         {0x04, 0x00, 0x80, 0x02, 0x0E},
         true,
         [](const RTPPayload& r, const uint8_t*) { EXPECT_EQ(r.codedFrameType, kPFrame); }},
        {"RFC 4629 with VRC", kH2631998, {0x06, 0x00, 0x80, 0x02, 0x0C}, false, nullptr},
        {"RFC 4629 PLEN covering the payload", kH2631998, {0x00, 0x18, 1, 2, 3}, false, nullptr},
        {"RFC 4629 PLEN skipped",
         kH2631998,
         {0x00, 0x10, 0xEE, 0xEE, 0x55},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             // PLEN is the six bits above the lowest three: 0x0010 >> 3 = 2 bytes of extra picture
             // header, skipped after the 2-byte payload header. In the case before, 0x0018 gives
             // 3, which would use up all that is left, and the packet is refused.
             EXPECT_EQ(r.info.H263.payloadData, p + 4);
             EXPECT_EQ(r.info.H263.restoreTwoZeroBytes, 0);
         }},
        {"H.264 type 20 on the plain selector", kH264, {0x74, 0x40, 0x25, 0x6C, 0x80}, false, nullptr},
        {"H.264 type 20 on the scalable selector",
         kH264SVC,
         {0x74, 0x40 | 0x05, 0x80 | 0x25, 0x6C, 0x80},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             // The three extension bytes are 0x45, 0xA5 and 0x6C. 0x45 is the IDR flag and
             // priority 5; 0xA5 is 1 010 0101, no inter-layer prediction, dependency 2, quality 5;
             // 0x6C starts 011 0 1, temporal 3, no reference base, discardable.
             EXPECT_EQ(r.info.H264.svcIdr, 1);
             EXPECT_EQ(r.info.H264.svcPriority, 5);
             EXPECT_EQ(r.info.H264.svcNoInterLayerPred, 1);
             EXPECT_EQ(r.info.H264.svcDependency, 2);
             EXPECT_EQ(r.info.H264.svcQuality, 5);
             EXPECT_EQ(r.info.H264.svcTemporal, 3);
             EXPECT_EQ(r.info.H264.svcUseRefBase, 0);
             EXPECT_EQ(r.info.H264.svcDiscardable, 1);
             // At least one byte has to follow the extension: the next case ends right after it
             // and is refused.
             EXPECT_EQ(r.info.H264.unitCount, 1);
         }},
        {"H.264 type 20 too short for its extension", kH264SVC, {0x74, 0x40, 0x25, 0x6C}, false, nullptr},
        {"H.264 single IDR slice starting a picture",
         kH264,
         {0x65, 0x88, 0x84},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             // Qualified because the name kH264SingleMode also exists outside ModuleRTPUtility, as
             // a packetization mode of the module.
             EXPECT_EQ(r.info.H264.aggregationMode, ModuleRTPUtility::kH264SingleMode);
             EXPECT_EQ(r.info.H264.nri, 3);
             // For a single NAL unit the start and length include the NAL header byte.
             EXPECT_EQ(r.info.H264.unitStart[0], p);
             EXPECT_EQ(r.info.H264.unitLength[0], 3u);
             EXPECT_EQ(r.info.H264.beginsPicture, 1);
             EXPECT_EQ(r.codedFrameType, kIFrame);
         }},
        {"H.264 slice not starting a picture",
         kH264,
         {0x41, 0x40, 0x84},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             // The slice header opens with the first macroblock's number in Exp-Golomb code. 0x40
             // begins 010, which is 1, so the picture began earlier; 0x88 in the case above begins
             // with a 1 bit, which is 0.
             EXPECT_EQ(r.info.H264.beginsPicture, 0);
             EXPECT_EQ(r.codedFrameType, kPFrame);
         }},
        {"STAP-A of SPS, PPS and slice", kH264, StapA({{0x67, 1, 2, 3}, {0x68, 4}, {0x41, 0x9A, 7, 8}}), true,
         [](const RTPPayload& r, const uint8_t* p) {
             EXPECT_EQ(r.info.H264.aggregationMode, kH264StapA);
             ASSERT_EQ(r.info.H264.unitCount, 3);
             // Header 1, size 2, four SPS bytes and the next size 2 add up to 9. Unit starts point
             // past the size fields.
             EXPECT_EQ(r.info.H264.unitStart[1], p + 9);
             EXPECT_EQ(r.info.H264.unitLength[2], 4u);
             EXPECT_EQ(r.info.H264.unitType[2], 1);
             EXPECT_EQ(r.info.H264.beginsPicture, 1);
             // The only slice is of type 1, which on its own reads as a P frame in the case above;
             // together with SPS and PPS the packet counts as intra.
             EXPECT_EQ(r.codedFrameType, kIFrame);
         }},
        {"STAP-A whose second unit runs past the end", kH264, {0x78, 0, 2, 0x67, 1, 0, 9, 0x68, 4}, false, nullptr},
        {"STAP-A cut inside a size field", kH264, {0x78, 0, 2, 0x67, 1, 0}, false, nullptr},
        {"STAP-A holding an FU-A", kH264, {0x78, 0, 2, 0x7C, 1}, false, nullptr},
        {"STAP-A with nothing", kH264, {0x78, 0}, false, nullptr},
        {"FU-A start of an IDR slice",
         kH264,
         {0x7C, 0x85, 0x88, 0x84, 0x21},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             EXPECT_EQ(r.info.H264.aggregationMode, kH264FuA);
             EXPECT_EQ(r.codedFrameType, kIFrame);
             EXPECT_EQ(r.info.H264.beginsNALU, 1);
             EXPECT_EQ(r.info.H264.beginsPicture, 1);
             EXPECT_EQ(r.info.H264.fuStart, 1);
             EXPECT_EQ(r.info.H264.fuEnd, 0);
             // A start fragment keeps the FU header byte in its range, a slot just the size of the
             // NAL header that fragmentation removed: 5 - 1 = 4 bytes. The end fragment below has
             // no NAL header to restore, so it skips both leading bytes and starts at p + 2.
             EXPECT_EQ(r.info.H264.unitStart[0], p + 1);
             EXPECT_EQ(r.info.H264.unitLength[0], 4u);
         }},
        {"FU-A end fragment",
         kH264,
         {0x7C, 0x45, 0x21},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             // 0x45 has the start bit clear and the end bit set; its low five bits still name type
             // 5.
             EXPECT_EQ(r.info.H264.beginsNALU, 0);
             EXPECT_EQ(r.info.H264.fuEnd, 1);
             EXPECT_EQ(r.info.H264.unitStart[0], p + 2);
             EXPECT_EQ(r.info.H264.unitLength[0], 1u);
         }},
        {"FU-A of 2 bytes", kH264, {0x7C, 0x85}, false, nullptr},
        {"STAP-A led by a 5-byte PACSI", kH264SVC, StapA({{0x7E, 0x40, 0x00, 0x03, 0x02}, {0x65, 0x88}}), true,
         [](const RTPPayload& r, const uint8_t*) {
             // The PACSI unit is described by its own fields and left out of unitCount, so the
             // slice behind it is unit 0. It is accepted only as the first unit of the packet; a
             // case below puts it second and is refused.
             EXPECT_EQ(r.info.H264.pacsiPresent, 1);
             EXPECT_EQ(r.info.H264.pacsiS, 1);
             EXPECT_EQ(r.info.H264.pacsiE, 0);
             EXPECT_EQ(r.info.H264.svcIdr, 1);
             ASSERT_EQ(r.info.H264.unitCount, 1);
             EXPECT_EQ(r.info.H264.unitType[0], 5);
         }},
        {"PACSI with a contained unit, then a NAL unit", kH264SVC,
         StapA({{0x7E, 0x40, 0x00, 0x03, 0x02, 0x00, 0x01, 0x06}, {0x65, 0x88}}), true,
         [](const RTPPayload& r, const uint8_t* p) {
             // the contained units end with the PACSI unit, not at the end of the packet
             ASSERT_EQ(r.info.H264.pacsiUnitCount, 1);
             // The PACSI unit starts at 3; five bytes of its own and a 2-byte size put the
             // contained unit at 10. That unit is one byte long, so the next size field is at 11
             // and the slice at 13.
             EXPECT_EQ(r.info.H264.pacsiUnitStart[0], p + 10);
             ASSERT_EQ(r.info.H264.unitCount, 1);
             EXPECT_EQ(r.info.H264.unitStart[0], p + 13);
         }},
        {"PACSI as a later unit", kH264SVC, StapA({{0x65, 0x88}, {0x7E, 0x40, 0x00, 0x03, 0x02}}), false, nullptr},
        {"PACSI packet with Y, T and a contained unit",
         kH264SVC,
         {0x7E, 0x40, 0x00, 0x03, 0x61, 0x07, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x02, 0x06, 0x05},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             EXPECT_EQ(r.info.H264.beginsPicture, 1);
             // The flag byte 0x61 has Y (0x40) and T (0x20) set. Y adds one index byte and a
             // 16-bit picture id, T adds the 16-bit DONC, and the contained units come after
             // these: 5 + 3 + 2 bytes, then a 2-byte size, give offset 12.
             EXPECT_EQ(r.info.H264.pacsiTl0PicIndex, 7);
             EXPECT_EQ(r.info.H264.pacsiIdrPicId, 0x1234);
             EXPECT_EQ(r.info.H264.pacsiDonc, 0xABCD);
             ASSERT_EQ(r.info.H264.pacsiUnitCount, 1);
             EXPECT_EQ(r.info.H264.pacsiUnitStart[0], p + 12);
             EXPECT_EQ(r.info.H264.pacsiUnitLength[0], 2u);
         }},
        {"PACSI whose IDRPICID runs past the end",
         kH264SVC,
         {0x7E, 0x40, 0x00, 0x03, 0x41, 0x07, 0x12},
         false,
         nullptr},
        {"SVC aggregation with time offsets",
         kH264SVC,
         {0x7F, 0, 2, 0x01, 0x00, 0x41, 0x9A},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             EXPECT_EQ(r.info.H264.aggregationMode, kH264Mtap);
             ASSERT_EQ(r.info.H264.unitCount, 1);
             // The 16-bit time offset stands between the size field and the unit's own bytes.
             EXPECT_EQ(r.info.H264.unitTimeOffset[0], 0x100);
             // The unit is a type 1 slice, yet no frame type is derived from it in this
             // aggregation mode.
             EXPECT_EQ(r.codedFrameType, kNoFrame);
         }},
        {"LSVX version 2 with layer 1", kLSVX, {0x84, 0x00, 0x00, 0x00}, false, nullptr},
        {"LSVX version 1", kLSVX, {0x40, 0x00, 0x00, 0x00}, false, nullptr},
        {"LSVX bandwidth 0xC1",
         kLSVX,
         {0x82, 0x80, 0xC1, 0x00},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             EXPECT_EQ(r.info.LSVX.version, 2);
             EXPECT_EQ(r.info.LSVX.bandwidth, 817);
             EXPECT_EQ(r.codedFrameType, kPFrame);
         }},
        {"LSVX bandwidth 0x81",
         kLSVXS,
         {0xC0, 0x80, 0x01, 0x81},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             EXPECT_EQ(r.info.LSVX.version, 3);
             // Version 3 has a packet counter as its third byte, so the bandwidth code comes one
             // place later than in version 2. Nothing follows it here, and an empty payload is
             // accepted.
             EXPECT_EQ(r.info.LSVX.bandwidth, 137);
             EXPECT_EQ(r.info.LSVX.payloadLength, 0);
         }},
        {"LSVX version 2 NACK 1000/0x8001",
         kLSVX,
         {0x80, 0x10, 0x04, 0x03, 0xE8, 0x80, 0x01, 0x00, 0x00, 0x80},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             // 0x04 is the list's length in bytes, one item of four. The base 0x03E8 is 1000, and
             // in the mask 0x8001 bit 0 adds 1 and bit 15 adds 16. The payload follows at 3 + 4 =
             // 7.
             ASSERT_EQ(r.info.LSVX.nackCount, 3);
             EXPECT_EQ(r.info.LSVX.nackList[0], 1000);
             EXPECT_EQ(r.info.LSVX.nackList[1], 1001);
             EXPECT_EQ(r.info.LSVX.nackList[2], 1016);
             EXPECT_EQ(r.info.LSVX.firstPacket, 1);
             EXPECT_EQ(r.info.LSVX.payloadData, p + 7);
         }},
        {"LSVX version 3 NACK behind its marker",
         kLSVX,
         {0xC0, 0x10, 0x01, 0xFF, 0x04, 0x03, 0xE8, 0x00, 0x00},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             // The mask is zero, so the item yields its base number alone.
             ASSERT_EQ(r.info.LSVX.nackCount, 1);
             EXPECT_EQ(r.info.LSVX.nackListMarker, 0xFF);
         }},
        {"LSVX version 2 NACK list past the end", kLSVX, {0x80, 0x10, 0x08, 0x03, 0xE8, 0x80, 0x01}, false, nullptr},
        {"LSVX version 2 capture size past the end", kLSVX, {0x80, 0x40, 0x16}, false, nullptr},
        {"LSVX version 2 further block past the end", kLSVX, {0x80, 0x01, 0x05, 1, 2}, false, nullptr},
        {"LSVX version 2 further blocks skipped",
         kLSVX,
         {0x80, 0x05, 0x01, 9, 0x00, 0x42},
         true,
         [](const RTPPayload& r, const uint8_t* p) { EXPECT_EQ(r.info.LSVX.payloadData, p + 5); }},
        {"LSVX version 2 key frame with capture size",
         kLSVX,
         {0x80, 0x60, 22, 18, 44, 36, 0x55},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             EXPECT_EQ(r.codedFrameType, kIFrame);
             EXPECT_EQ(r.info.LSVX.pictureSizeKnown, 1);
             // Each size byte counts 8 pixels: 22 * 8 = 176 and 18 * 8 = 144. The capture size
             // comes first, the render size (44 and 36) after it.
             EXPECT_EQ(r.info.LSVX.width, 176);
             EXPECT_EQ(r.info.LSVX.height, 144);
             EXPECT_EQ(r.info.LSVX.renderWidth, 352);
             EXPECT_EQ(r.info.LSVX.renderHeight, 288);
         }},
        {"LSVX version 3 layer information of 3 layers",
         kLSVX,
         {0xE8 | 0x02, 0x07, 9, 0x43, 0x81, 0xC1, 0x20, 0x5B, 0x7C, 0xEE},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             const RTPPayloadLSVX& x = r.info.LSVX;
             EXPECT_EQ(x.layer, 2);
             EXPECT_EQ(x.packetCounter, 9);
             EXPECT_EQ(x.independentLayer, 1);
             EXPECT_EQ(x.firstPacket, 1);
             EXPECT_EQ(x.lastPacket, 1);
             // 0x43 is information type 1 in the top two bits with a count of 3 below. One bitrate
             // byte per layer follows, in the same code as the bandwidth field.
             ASSERT_EQ(x.bitrateCount, 3);
             EXPECT_EQ(x.layerBitrate[0], 137);
             EXPECT_EQ(x.layerBitrate[1], 817);
             EXPECT_EQ(x.layerBitrate[2], 32);
             // 0x5B: layer 0 code 2 flag 1, layer 1 code 5 flag 1; 0x7C then layers 1 and 2
             EXPECT_EQ(x.layerFrameRates[0], 10);
             EXPECT_EQ(x.layerFlags[0], 1);
             // Layer 1 appears twice: code 5 in the low half of 0x5B, then code 3 in the high half
             // of 0x7C. The later one wins, so the rate is 15.
             EXPECT_EQ(x.layerFrameRates[1], 15);
             EXPECT_EQ(x.layerFlags[1], 1);
             EXPECT_EQ(x.layerFrameRates[2], 30);
             EXPECT_EQ(x.layerFlags[2], 0);
             // Three header bytes, the type and count byte, three bitrates and two frame-rate
             // bytes make 9.
             EXPECT_EQ(x.payloadData, p + 9);
         }},
        {"LSVX version 3 layer information type 0",
         kLSVX,
         {0xE0, 0x00, 1, 0x1A, 0x55},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             // 0x1A is type 0 with frame-rate code 3, meaning 15, and a low field of 2, which is
             // the number of layers minus one.
             EXPECT_EQ(r.info.LSVX.layerFrameRate, 15);
             EXPECT_EQ(r.info.LSVX.numberOfLayers, 3);
         }},
        {"LSVX version 3 FEC parity field",
         kLSVX,
         {0xC2, 0x08, 1, 0x82, 0x05},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             // The top bit of the 16-bit FEC field marks parity, and the low byte is then the
             // number of media packets covered. In the next case the bit is clear and the field is
             // a media length, 0x0102.
             EXPECT_EQ(r.info.LSVX.isFecPacket, 1);
             EXPECT_EQ(r.info.LSVX.fecMediaPackets, 5);
         }},
        {"LSVX version 3 FEC media field",
         kLSVX,
         {0xC2, 0x08, 1, 0x01, 0x02, 0xAA},
         true,
         [](const RTPPayload& r, const uint8_t*) { EXPECT_EQ(r.info.LSVX.fecMediaLength, 0x102); }},
        {"LSVX version 3 render size past the end", kLSVX, {0xC0, 0x20, 1, 44, 36}, false, nullptr},
        {"MPEG-4 VOP start of an I-VOP",
         kMPEG4,
         {0x00, 0x00, 0x01, 0xB6, 0x10, 0x00},
         true,
         [](const RTPPayload& r, const uint8_t*) {
             EXPECT_EQ(r.info.MPEG4.beginsWithStartCode, 1);
             // The two bits after the VOP start code give the coding type; 0x10 begins with 00, an
             // I-VOP.
             EXPECT_EQ(r.codedFrameType, kIFrame);
         }},
        {"MPEG-4 of 5 bytes", kMPEG4, {0x00, 0x00, 0x01, 0xB6, 0x10}, false, nullptr},
        {"VP7 golden frame with requests",
         kVP7,
         {0x27, 0x40, 0x99},
         true,
         [](const RTPPayload& r, const uint8_t* p) {
             EXPECT_EQ(r.info.VP7.frameKind, 1);
             // Carried by bit 0x02 of the first byte, the one the key frame request tests look for
             // in sent packets.
             EXPECT_EQ(r.info.VP7.keyFrameRequest, 1);
             EXPECT_EQ(r.info.VP7.goldenFrameRequest, 1);
             EXPECT_EQ(r.info.VP7.keyFrameCounter, 2);
             EXPECT_EQ(r.info.VP7.firstPacket, 1);
             EXPECT_EQ(r.info.VP7.payloadData, p + 2);
         }},
        {"VP7 of the wrong version", kVP7, {0x30, 0x00, 0x99}, false, nullptr},
        {"selector 9", static_cast<VideoCodecs>(9), {0x00, 0x00, 0x00}, false, nullptr},
    };
    for (const ParseCase& c : cases)
    {
        RunCase(c);
    }
}

TEST(RTPPayloadParserTest, MoreThan150UnitsAreRefused)
{
    // The limit itself must pass and one more must fail the whole packet, not be cut down to 150
    // units. Units of an aggregation packet and units contained in a PACSI packet are each held to
    // it.
    for (int iUnits : {150, 151})
    {
        Bytes stap{0x78};
        for (int i = 0; i < iUnits; ++i)
        {
            stap.insert(stap.end(), {0x00, 0x02, 0x41, 0x9A});
        }
        RunCase({"STAP-A", kH264, stap, iUnits == 150, nullptr});
        // The flag byte 0x02 announces no optional fields, so the contained units start right
        // after these five bytes.
        Bytes pacsi{0x7E, 0x40, 0x00, 0x03, 0x02};
        for (int i = 0; i < iUnits; ++i)
        {
            pacsi.insert(pacsi.end(), {0x00, 0x01, 0x06});
        }
        RunCase({"PACSI", kH264SVC, pacsi, iUnits == 150, nullptr});
    }
}

TEST(RTPPayloadParserTest, LSVXBandwidthAndFrameRateCodes)
{
    EXPECT_EQ(LSVXBandwidthToByte(100), 100);
    EXPECT_EQ(LSVXBandwidthToByte(137), 0x81);
    EXPECT_EQ(LSVXBandwidthToByte(817), 0xC1);
    // Values beyond the scale are held at the largest code and do not wrap.
    EXPECT_EQ(LSVXBandwidthToByte(5000), 255);
    // Encoding rounds down to the nearest value that has a code: 766 comes back as 757, while 767
    // has a code of its own and survives unchanged.
    EXPECT_EQ(LSVXBandwidthFromByte(LSVXBandwidthToByte(766)), 757);
    EXPECT_EQ(LSVXBandwidthFromByte(LSVXBandwidthToByte(767)), 767);
    // Pairs at the points where the code changes. Codes 2 and 3 stand for 10 and 15, so 12 still
    // goes to the lower and 13 to the higher; rates above the top step stay at code 6.
    const uint8_t kRates[][2] = {{2, 0}, {3, 1}, {12, 2}, {13, 3}, {22, 4}, {27, 5}, {28, 6}, {60, 6}};
    for (const auto& pair : kRates)
    {
        EXPECT_EQ(LSVXFrameRateToCode(pair[0]), pair[1]) << int(pair[0]);
    }
}
}  // namespace
