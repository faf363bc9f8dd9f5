// The packet buffer and the codec database: their edge cases as tables, the sizing rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "voice_engine/signal_processing/zovor/zovor_mcu.h"

namespace
{
// Keeps the buffer structure together with the memory it works in. Init alone is handed the
// memory, so later calls reach it through m_buffer: m_vecMemory must not be resized after
// construction, and a copied CBuffer would still work in the original's vector.
class CBuffer
{
public:
    // iWords counts 16-bit words, not bytes, and must not be negative, since the cast to size_t
    // would turn it into a huge size.
    CBuffer(int32_t iSlots, int32_t iWords) : m_vecMemory(size_t(iWords))
    {
        // The structure has no initialiser of its own; zeroing it gives its counters a known start
        // whatever init writes.
        memset(&m_buffer, 0, sizeof m_buffer);
        m_iInit = ZOVORMCU_packetBufferInit(&m_buffer, iSlots, m_vecMemory.data(), iWords);
        // Set after init so that init cannot overwrite it. It is the factor that the size case
        // multiplies by the packet count: two packets give 2 x 160 = 320.
        m_buffer.packSizeSamples = 160;
    }

    // Builds a complete packet and returns the buffer's own result code unchanged. The flush flag
    // is passed on through psFlushed when the caller wants it, because a flush is reported beside
    // the result and not as a failure.
    int Insert(uint16_t uSeq, uint32_t uTs, int iLength, int iLevel = 0, int16_t* psFlushed = nullptr)
    {
        // The payload is filled with the low byte of the sequence number, so extracted bytes show
        // which packet they came from. For lengths of 0 and below, one byte is still allocated:
        // the pointer stays valid and a refusal can only be due to the length.
        std::vector<uint8_t> vecPayload(size_t(iLength > 0 ? iLength : 1), uint8_t(uSeq));
        ZOVOR_Packet_t packet;
        memset(&packet, 0, sizeof packet);
        packet.sequenceNumber = uSeq;
        packet.timeStamp = uTs;
        packet.payloadType = 0;
        packet.payload = vecPayload.data();
        packet.payloadLengthBytes = int16_t(iLength);
        packet.redundancyLevel = int16_t(iLevel);
        // A local flag is needed because the insert takes an address to write to even when the
        // caller passed none.
        int16_t sFlushed = 0;
        const int iResult = ZOVORMCU_packetBufferInsert(&m_buffer, &packet, &sFlushed);
        if (psFlushed != nullptr)
        {
            *psFlushed = sFlushed;
        }
        return iResult;
    }

    // Slot, time stamp and redundancy level of the lowest packet from uCurrent.
    int32_t Lowest(uint32_t uCurrent, int iEraseOld, uint32_t* puTs = nullptr)
    {
        uint32_t uTs;
        int32_t iSlot;
        int32_t iPt;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method has one to
        // return. The payload type is received here but not passed on.
        EXPECT_EQ(0, ZOVORMCU_packetBufferFindLowestTimestamp(&m_buffer, uCurrent, &uTs, &iSlot, iEraseOld, &iPt));
        if (puTs != nullptr)
        {
            *puTs = uTs;
        }
        return iSlot;
    }

    // Returns just the payload bytes, or an empty vector when the extraction is refused; piResult
    // tells a refusal from its reason.
    std::vector<uint8_t> Extract(int32_t iSlot, int* piResult = nullptr)
    {
        std::vector<uint8_t> vec(4096);
        ZOVOR_Packet_t packet;
        const int iResult = ZOVORMCU_packetBufferExtract(&m_buffer, &packet, iSlot, vec.data());
        if (piResult != nullptr)
        {
            *piResult = iResult;
        }
        // On a refusal the packet may not have been written, so its length is read only when the
        // result is 0.
        vec.resize(iResult == 0 ? size_t(packet.payloadLengthBytes) : 0);
        return vec;
    }

    int m_iInit;
    std::vector<int16_t> m_vecMemory;
    ZOVOR_PacketBuffer_t m_buffer;
};

// One named case. std::function lets the same table type take lambdas without captures and those
// that capture the fixture.
struct SBufferCase
{
    const char* pszName;
    std::function<void()> check;
};

// Runs the cases in order. An ASSERT that fails inside a case returns from that case's lambda
// only, so the remaining cases still run. rBefore gives each case a fresh start where the cases
// share state; the buffer cases need none, as they build their own objects.
void RunCases(
    const std::vector<SBufferCase>& rvecCases, const std::function<void()>& rBefore = [] {})
{
    for (const SBufferCase& rCase : rvecCases)
    {
        // The trace ends with the loop pass, so a failure message carries the name of its own
        // case.
        SCOPED_TRACE(rCase.pszName);
        rBefore();
        rCase.check();
    }
}

TEST(ZovorPacketBuffer, EdgeCases)
{
    RunCases({
        {"a full slot ring flushes and keeps only the new packet",
         [] {
             // The payload area is 1000 - 8 x 4 = 968 words and four payloads of 20 bytes take 40,
             // so it is the slots that run out here, not the memory.
             CBuffer buffer(4, 1000);
             for (uint16_t i = 0; i < 4; ++i)
             {
                 ASSERT_EQ(0, buffer.Insert(i, 160u * i, 20));
             }
             int16_t sFlushed = 0;
             // The fifth insert still succeeds: the flush makes room first and the new packet is
             // then stored.
             ASSERT_EQ(0, buffer.Insert(9, 9999, 20, 0, &sFlushed));
             EXPECT_EQ(1, sFlushed);
             EXPECT_EQ(1, buffer.m_buffer.numPacketsInBuffer);
             // totalFlushed counts the packets thrown away, four, and not the number of flushes.
             EXPECT_EQ(4, buffer.m_buffer.totalFlushed);
             uint32_t uTs;
             ASSERT_GE(buffer.Lowest(0, 0, &uTs), 0);
             EXPECT_EQ(9999u, uTs);
         }},
        {"a payload as long as the payload area fits, one byte more does not",
         [] {
             CBuffer buffer(10, 200);
             // Each slot costs 8 words of tables, so 200 words with 10 slots leave 120 words,
             // which hold 240 bytes.
             const int iArea = 2 * (200 - 8 * 10);
             // The oversized payload is tried first, while the buffer is empty, so its refusal
             // cannot come from lack of free space. The second insert shows that the refusal left
             // the buffer usable.
             EXPECT_EQ(-1, buffer.Insert(1, 0, iArea + 1));
             EXPECT_EQ(0, buffer.Insert(1, 0, iArea));
             // Sequence number 1 fills the payload with ones, so this compares all 240 bytes as
             // well as the length.
             EXPECT_EQ(std::vector<uint8_t>(size_t(iArea), 1), buffer.Extract(buffer.Lowest(0, 0)));
         }},
        {"equal time stamps: the primary before its redundant copy",
         [] {
             CBuffer buffer(10, 1000);
             // The redundant copy goes in first, so neither arrival order nor the lower slot can
             // yield the right answer by chance.
             ASSERT_EQ(0, buffer.Insert(2, 160, 20, 1));
             ASSERT_EQ(0, buffer.Insert(1, 160, 20, 0));
             const int32_t iSlot = buffer.Lowest(160, 0);
             EXPECT_EQ(1, ZOVORMCU_packetBufferSlotSequence(&buffer.m_buffer, iSlot));
         }},
        {"a packet 10 samples old is discarded only with eraseOld, one 40000 old never",
         [] {
             CBuffer buffer(10, 1000);
             ASSERT_EQ(0, buffer.Insert(1, 990, 20));
             // The subtraction wraps to 4294928296. Seen from 1000 the packet is 40000 samples
             // back, more than half of the 16-bit range of 65536, whereas packet 1 is just 10
             // back.
             ASSERT_EQ(0, buffer.Insert(2, 1000u - 40000u, 20));
             EXPECT_GE(buffer.Lowest(1000, 0), 0);
             EXPECT_EQ(2, buffer.m_buffer.numPacketsInBuffer);
             // Called for its side effect: with iEraseOld set, the search itself removes packet 1.
             buffer.Lowest(1000, 1);
             EXPECT_EQ(1, buffer.m_buffer.numPacketsInBuffer);
             EXPECT_EQ(1, buffer.m_buffer.totalDiscarded);
             // Packet 2 survives even though this search may erase as well.
             EXPECT_EQ(2, ZOVORMCU_packetBufferSlotSequence(&buffer.m_buffer, buffer.Lowest(1000, 1)));
         }},
        {"a payload that reaches the oldest one after wrapping flushes",
         [] {
             // An 80-byte payload takes 40 words: packet 1 lies in words 0 to 39 and packet 2 in
             // 40 to 79. The 20 words left are too few for packet 3, which therefore goes back to
             // the start.
             CBuffer buffer(10, 80 + 100);  // 100 words of payload area
             ASSERT_EQ(0, buffer.Insert(1, 0, 80));
             ASSERT_EQ(0, buffer.Insert(2, 160, 80));
             // Packet 1 has the lowest time stamp; taking it out frees words 0 to 39 for packet 3.
             // Without this step packet 3 would already meet a stored payload.
             buffer.Extract(buffer.Lowest(0, 0));
             int16_t sFlushed = 0;
             ASSERT_EQ(0, buffer.Insert(3, 320, 80, 0, &sFlushed));  // wraps to the start: free
             EXPECT_EQ(0, sFlushed);
             EXPECT_EQ(2, buffer.m_buffer.numPacketsInBuffer);
             ASSERT_EQ(0, buffer.Insert(4, 480, 80, 0, &sFlushed));  // would reach packet 2
             EXPECT_EQ(1, sFlushed);
             // The flush took packets 2 and 3, which leaves packet 4 alone.
             EXPECT_EQ(1, buffer.m_buffer.numPacketsInBuffer);
         }},
        {"extraction refuses a slot out of range and an empty slot",
         [] {
             // Ten slots are numbered 0 to 9, so 10 and -1 are the nearest values outside. Slot 3
             // is in range but nothing was inserted, and that gives a different code.
             CBuffer buffer(10, 1000);
             int iResult = 0;
             buffer.Extract(10, &iResult);
             EXPECT_EQ(-1000, iResult);
             buffer.Extract(-1, &iResult);
             EXPECT_EQ(-1000, iResult);
             buffer.Extract(3, &iResult);
             EXPECT_EQ(-4008, iResult);
         }},
        {"without memory inserts fail, searches and extractions give -4009, a flush does nothing",
         [] {
             // Uses the bare structure because CBuffer would run init. Zeroed, it has neither
             // memory nor slots.
             ZOVOR_PacketBuffer_t buffer;
             memset(&buffer, 0, sizeof buffer);
             const uint8_t auPayload[4] = {};
             ZOVOR_Packet_t packet;
             memset(&packet, 0, sizeof packet);
             // The packet itself is valid, so the refusal below is due to the buffer alone.
             packet.payload = auPayload;
             packet.payloadLengthBytes = 4;
             int16_t sFlushed;
             EXPECT_EQ(-1, ZOVORMCU_packetBufferInsert(&buffer, &packet, &sFlushed));
             uint32_t uTs;
             int32_t iSlot;
             int32_t iPt;
             EXPECT_EQ(-4009, ZOVORMCU_packetBufferFindLowestTimestamp(&buffer, 0, &uTs, &iSlot, 1, &iPt));
             uint8_t au[4];
             EXPECT_EQ(-4009, ZOVORMCU_packetBufferExtract(&buffer, &packet, 0, au));
             // A flush without memory counts as success, and the flush counter must stay at zero.
             EXPECT_EQ(0, ZOVORMCU_packetBufferFlush(&buffer));
             EXPECT_EQ(0, buffer.totalFlushed);
         }},
        {"empty and negative lengths are refused",
         [] {
             CBuffer buffer(10, 1000);
             // A length of 0 and one of -5 share the result, and neither may leave a half-filled
             // slot behind, which the packet count confirms.
             EXPECT_EQ(-1, buffer.Insert(1, 0, 0));
             EXPECT_EQ(-1, buffer.Insert(1, 0, -5));
             EXPECT_EQ(0, buffer.m_buffer.numPacketsInBuffer);
         }},
        {"an odd length comes back whole, its pad byte cleared",
         [] {
             CBuffer buffer(10, 1000);
             // 21 bytes need 11 words of storage, yet the length given back must be 21 and not 22.
             ASSERT_EQ(0, buffer.Insert(7, 0, 21));
             EXPECT_EQ(std::vector<uint8_t>(21, 7), buffer.Extract(buffer.Lowest(0, 0)));
         }},
        {"the size counts packSizeSamples per stored packet",
         [] {
             CBuffer buffer(10, 1000);
             buffer.Insert(1, 0, 20);
             buffer.Insert(2, 160, 20);
             // Two packets of 160 samples each; the 20 payload bytes play no part in the result.
             EXPECT_EQ(320, ZOVORMCU_packetBufferGetSize(&buffer.m_buffer));
             // A negative packet size must give 0, not 2 x -3 = -6.
             buffer.m_buffer.packSizeSamples = -3;
             EXPECT_EQ(0, ZOVORMCU_packetBufferGetSize(&buffer.m_buffer));
         }},
    });
}

// Init takes a block only if it is not null, has enough words and leaves payload space behind the
// slot tables, which use 8 words a slot.
TEST(ZovorPacketBuffer, InitRefusesMemoryThatCannotHoldItsSlots)
{
    struct SInit
    {
        int32_t iSlots;
        int32_t iWords;
        bool bNull;
        int iExpected;
    };
    // The rows sit on both sides of each limit: 149 and 150 words for 10 slots, 1 and 2 slots, 600
    // and 601 slots. 600 slots need 8 x 600 = 4800 words for tables, so 4801 is accepted with a
    // single word left for payloads.
    const SInit aCases[] = {
        {10, 1000, true, -4001},    {10, 149, false, -4001},   {1, 1000, false, -4001},
        {601, 10000, false, -4001}, {600, 4800, false, -4001},  // the slot tables would fill the whole block
        {2, 150, false, 0},         {600, 4801, false, 0},     {10, 150, false, 0},
    };
    for (const SInit& rCase : aCases)
    {
        SCOPED_TRACE(std::to_string(rCase.iSlots) + " slots, " + std::to_string(rCase.iWords) + " words");
        // Allocated at full size for the null row too; that row differs in the pointer alone.
        std::vector<int16_t> vecMemory(size_t(rCase.iWords));
        ZOVOR_PacketBuffer_t buffer;
        memset(&buffer, 0, sizeof buffer);
        EXPECT_EQ(rCase.iExpected, ZOVORMCU_packetBufferInit(&buffer, rCase.iSlots,
                                                             rCase.bNull ? nullptr : vecMemory.data(), rCase.iWords));
        if (rCase.iExpected == 0)
        {
            // What remains for payloads: 10 slots in 150 words leave 70.
            EXPECT_EQ(rCase.iWords - 8 * rCase.iSlots, buffer.memorySizeW16);
        }
    }
}

// Checks the byte and packet figures for codec lists under different network types, including what
// is still delivered along with an error code.
TEST(ZovorPacketBuffer, SizingFollowsTheCodecListAndTheNetworkFactor)
{
    // The voice engine's list.
    const int16_t asEngine[] = {1, 2, 40, 3, 5, 6, 7, 43, 8};
    // Both figures are reused by the cases below without being cleared, so the row that expects
    // zeros passes only if the call writes them.
    int32_t iBytes = 0;
    int32_t iPackets = 0;
    EXPECT_EQ(0, ZOVORMCU_packetBufferGetRecommendedSize(asEngine, 9, 3, &iBytes, &iPackets));
    EXPECT_EQ(240, iPackets);
    // At 16 bytes a packet, the rate of the table below, 240 packets account for 3840 of these
    // bytes.
    EXPECT_EQ(35360, iBytes);

    // The expected bytes are written as factor x (payload bytes + 16 x packets); 16 bytes are the
    // 8 table words a slot costs. The rows use a factor of 1 for network 0, 4 for networks 1 and
    // 2, and 20 for network 4.
    struct SSizing
    {
        std::vector<int16_t> vecIds;
        int32_t iNetwork;
        int iResult;
        int32_t iBytes;
        int32_t iPackets;
    };
    const SSizing aCases[] = {
        {{1}, 0, 0, 1680 + 16 * 30, 30},
        {{8, 25}, 1, 0, 4 * (384 + 16 * 20), 4 * 20},
        {{18}, 2, 0, 4 * (1680 + 16 * 15), 4 * 15},
        {{43}, 4, 0, 20 * (1800 + 16 * 12), 20 * 12},
        {{38, 39, 40}, 0, 0, 0, 0},
        {{1, 49}, 0, -5006, 1680 + 16 * 30, 30},  // an id without a row; the others count
        {{1}, 5, -1002, 1680 + 16 * 30, 30},      // figures before the factor
        {{1}, -1, -1002, 1680 + 16 * 30, 30},
    };
    for (const SSizing& rCase : aCases)
    {
        SCOPED_TRACE(rCase.iNetwork);
        // The figures are compared on failing rows as well, because an error does not excuse the
        // call from filling them: codec 1 on network 5 still gives 1680 + 480 = 2160 bytes.
        EXPECT_EQ(rCase.iResult,
                  ZOVORMCU_packetBufferGetRecommendedSize(rCase.vecIds.data(), int16_t(rCase.vecIds.size()),
                                                          rCase.iNetwork, &iBytes, &iPackets));
        EXPECT_EQ(rCase.iBytes, iBytes);
        EXPECT_EQ(rCase.iPackets, iPackets);
    }
}

// The cases share one database within a single test, so it is reset through RunCases before each
// case and not once in SetUp.
class ZovorCodecDb : public testing::Test
{
protected:
    int Add(int iCodec, int iPt, uint16_t uRate = 8000, void* pState = nullptr)
    {
        ZOVOR_DecoderFuncs_t funcs;
        memset(&funcs, 0, sizeof funcs);
        // The codec number itself serves as the function pointer. It is never called; it is a mark
        // that shows whether a row kept its own functions when other rows were removed.
        funcs.decoderInit = reinterpret_cast<ZOVOR_FuncDecoderInit>(uintptr_t(iCodec));
        return ZOVORMCU_CodecDB_Add(&m_db, int16_t(iCodec), int16_t(iPt), &funcs, pState, uRate);
    }

    ZOVOR_CodecDB_t m_db;
};

TEST_F(ZovorCodecDb, EdgeCases)
{
    RunCases(
        {
            {"comfort noise at 8 and 16 kHz keeps one row and two payload types",
             [this] {
                 // Payload types 13 and 98 both lead to codec 40; what tells them apart is the
                 // sample rate, so a lookup by type has to give back the rate it was added with.
                 ASSERT_EQ(0, Add(40, 13, 8000));
                 ASSERT_EQ(0, Add(40, 98, 16000));
                 EXPECT_EQ(1, m_db.nrOfCodecs);
                 EXPECT_EQ(40, ZovORMCU_Codec_DB_getCodec(&m_db, 13));
                 EXPECT_EQ(40, ZovORMCU_Codec_DB_getCodec(&m_db, 98));
                 EXPECT_EQ(8000, ZovORMCU_Codec_DB_getSampleRate(&m_db, 13));
                 EXPECT_EQ(16000, ZovORMCU_Codec_DB_getSampleRate(&m_db, 98));
                 EXPECT_EQ(1, ZovORMCU_Codec_DB_isCNGpayload(&m_db, 98));
                 ASSERT_EQ(0, Add(40, 14, 8000));  // overwritten in place, 16 kHz kept
                 EXPECT_EQ(1, m_db.nrOfCodecs);
                 EXPECT_EQ(40, ZovORMCU_Codec_DB_getCodec(&m_db, 98));
                 EXPECT_EQ(-5004, ZovORMCU_Codec_DB_getCodec(&m_db, 13));
             }},
            {"a payload type in use refuses a second codec and changes nothing",
             [this] {
                 ASSERT_EQ(0, Add(1, 0));
                 ASSERT_EQ(0, Add(8, 18));
                 EXPECT_EQ(-5007, Add(2, 0));
                 // Codec 8 is already registered under 18. The clash with type 0 has to be found
                 // before the old row is given up, otherwise the lookup of 18 below would fail.
                 EXPECT_EQ(-5007, Add(8, 0));  // re-registering under a taken type keeps the old row
                 EXPECT_EQ(2, m_db.nrOfCodecs);
                 EXPECT_EQ(1, ZovORMCU_Codec_DB_getCodec(&m_db, 0));
                 EXPECT_EQ(8, ZovORMCU_Codec_DB_getCodec(&m_db, 18));
                 EXPECT_EQ(-5003, ZovORMCU_Codec_DB_getPayload(&m_db, 2));
             }},
            {"removing a codec from the middle keeps the later lookups",
             [this] {
                 // Only the four different addresses matter, as marks for the decoder states; the
                 // values are never read.
                 int iState[4];
                 ASSERT_EQ(0, Add(1, 0, 8000, &iState[0]));
                 ASSERT_EQ(0, Add(8, 18, 8000, &iState[1]));
                 ASSERT_EQ(0, Add(18, 9, 16000, &iState[2]));
                 ASSERT_EQ(0, Add(25, 96, 8000, &iState[3]));
                 // Codecs 18 and 25 were added after codec 8, so their rows are the ones that a
                 // removal could disturb.
                 ASSERT_EQ(0, ZOVORMCU_CodecDB_Remove(&m_db, 8));
                 EXPECT_EQ(3, m_db.nrOfCodecs);
                 EXPECT_EQ(-5004, ZovORMCU_Codec_DB_getCodec(&m_db, 18));
                 EXPECT_EQ(18, ZovORMCU_Codec_DB_getCodec(&m_db, 9));
                 EXPECT_EQ(25, ZovORMCU_Codec_DB_getCodec(&m_db, 96));
                 EXPECT_EQ(16000, ZovORMCU_Codec_DB_getSampleRate(&m_db, 9));
                 ZOVOR_DecoderRecord_t record;
                 // State, function and rate are checked together: if one of them stayed behind
                 // while the others moved, the record would mix two codecs.
                 ASSERT_EQ(0, ZovORMCU_Codec_DB_get_ptrs(&m_db, 25, &record));
                 EXPECT_EQ(&iState[3], record.decoderState);
                 EXPECT_EQ(reinterpret_cast<ZOVOR_FuncDecoderInit>(uintptr_t(25)), record.funcs.decoderInit);
                 EXPECT_EQ(8000, record.sampleRateHz);
                 EXPECT_EQ(-5005, ZOVORMCU_CodecDB_Remove(&m_db, 8));
             }},
            {"registering a codec again replaces its row",
             [this] {
                 ASSERT_EQ(0, Add(1, 0));
                 // The new type 100 replaces type 0, so the count stays at one and the old type no
                 // longer finds a codec.
                 ASSERT_EQ(0, Add(1, 100));
                 EXPECT_EQ(1, m_db.nrOfCodecs);
                 EXPECT_EQ(100, ZovORMCU_Codec_DB_getPayload(&m_db, 1));
                 EXPECT_EQ(-5004, ZovORMCU_Codec_DB_getCodec(&m_db, 0));
             }},
            {"ids outside 1 to 48, 16 and iLBC are refused; so are other rates",
             [this] {
                 EXPECT_EQ(-5008, Add(0, 1));
                 EXPECT_EQ(-5008, Add(49, 1));
                 EXPECT_EQ(-5008, Add(16, 1));
                 EXPECT_EQ(-5008, Add(ZOVOR_CODEC_ILBC, 97));
                 EXPECT_EQ(-5009, Add(1, 1, 11025));
                 EXPECT_EQ(-5009, Add(1, 1, 48000));
                 // Six refusals must leave no row and, by the next check, no payload type behind.
                 EXPECT_EQ(0, m_db.nrOfCodecs);
                 EXPECT_EQ(-5004, ZovORMCU_Codec_DB_getCodec(&m_db, 97));
             }},
            {"removing comfort noise clears all its payload types",
             [this] {
                 ASSERT_EQ(0, Add(40, 13, 8000));
                 ASSERT_EQ(0, Add(40, 98, 16000));
                 ASSERT_EQ(0, Add(40, 99, 32000));
                 EXPECT_EQ(32000, ZovORMCU_Codec_DB_getSampleRate(&m_db, 99));
                 ASSERT_EQ(0, ZOVORMCU_CodecDB_Remove(&m_db, 40));
                 // All three types were entered under one codec, so a removal that cleared just
                 // one would leave the others answering as comfort noise.
                 for (int iPt : {13, 98, 99})
                 {
                     EXPECT_EQ(0, ZovORMCU_Codec_DB_isCNGpayload(&m_db, int16_t(iPt)));
                     EXPECT_EQ(0, ZovORMCU_Codec_DB_getSampleRate(&m_db, int16_t(iPt)));
                 }
             }},
            {"a record for an unregistered codec is refused and zeroed",
             [this] {
                 ZOVOR_DecoderRecord_t record;
                 // Filled with a pattern first, so the zeros found afterwards must have been
                 // written by the refused call.
                 memset(&record, 0x55, sizeof record);
                 EXPECT_EQ(-5002, ZovORMCU_Codec_DB_get_ptrs(&m_db, 1, &record));
                 EXPECT_EQ(nullptr, record.decoderState);
                 EXPECT_EQ(0, record.sampleRateHz);
                 // An id beyond the table's highest, 48, gets the same code as one that is merely
                 // not registered.
                 EXPECT_EQ(-5002, ZovORMCU_Codec_DB_get_ptrs(&m_db, 60, &record));
                 EXPECT_EQ(0, ZovORMCU_Codec_DB_getSampleRate(nullptr, 0));
             }},
            {"the MD codecs are 3, 4 and 5",
             [] {
                 for (int16_t s = 0; s <= 48; ++s)
                 {
                     EXPECT_EQ(s >= 3 && s <= 5 ? 1 : 0, ZovORMCU_Codec_DB_isMDCodec(s)) << s;
                 }
             }},
        },
        [this] { ZovORMCU_Codec_DB_reset(&m_db); });
}

// Asks for the split rule of each listed id with the same size argument, 100. The byte and time
// figures of refused rows are not compared, so their zeros carry no expectation.
TEST(ZovorSplitRules, EveryCodecIdHasItsRuleAndILBCNone)
{
    struct SRule
    {
        int16_t sId;
        int iResult;
        int16_t sDeltaBytes;
        int16_t sDeltaTime;
    };
    const SRule aRules[] = {
        {1, 0, -12, 1},
        {2, 0, -12, 1},
        {13, 0, -12, 2},
        {14, 0, -14, 2},
        {15, 0, -18, 2},
        {18, 0, -14, 0},
        {8, 0, 10, 80},
        {9, 0, 8, 80},
        {10, 0, 15, 80},
        {42, 0, 20, 80},
        {27, 0, 33, 160},
        {28, 0, 31, 160},
        {34, 0, 8, 160},
        {33, 0, 7, 180},
        {19, 0, 40, 320},
        {20, 0, 60, 320},
        {21, 0, 80, 320},
        {22, 0, 60, 640},
        {23, 0, 80, 640},
        {24, 0, 120, 640},
        {12, 0, ZOVOR_SPLIT_FRAME_TYPE, 240},
        {25, 0, ZOVOR_SPLIT_NONE, 0},
        {3, 0, ZOVOR_SPLIT_NONE, 0},
        {43, 0, ZOVOR_SPLIT_NONE, 0},
        {48, 0, ZOVOR_SPLIT_NONE, 0},
        {6, -5006, 0, 0},
        {16, -5006, 0, 0},
        {38, -5006, 0, 0},
        {39, -5006, 0, 0},
        {40, -5006, 0, 0},
        {0, -5006, 0, 0},
        {49, -5006, 0, 0},
    };
    for (const SRule& rRule : aRules)
    {
        // Starts from zeros for each row, so figures cannot carry over from the row before.
        ZOVOR_SplitInfo_t info = {0, 0};
        EXPECT_EQ(rRule.iResult, ZovORMCU_Codec_DB_GetSplitInfo(&info, rRule.sId, 100)) << rRule.sId;
        if (rRule.iResult == 0)
        {
            EXPECT_EQ(rRule.sDeltaBytes, info.deltaBytes) << rRule.sId;
            EXPECT_EQ(rRule.sDeltaTime, info.deltaTime) << rRule.sId;
        }
    }
}
}  // namespace
