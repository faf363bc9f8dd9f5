// Test support for the jitter buffer's control unit: packets as a sender writes them, a control
// unit over its own buffer memory, and a small model of the signal unit that plays what the
// messages say.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/signal_processing/zovor/zovor_mcu.h"

namespace zovor_test
{
// Payload types of the standard registration.
constexpr int kPtPcmu = 0;
constexpr int kPtPcma = 8;
constexpr int kPtG722 = 9;
constexpr int kPtCn = 13;
constexpr int kPtG729 = 18;
constexpr int kPtAmr = 96;
constexpr int kPtIlbc = 97;  // what a peer would use for iLBC: never registered
constexpr int kPtCn16 = 98;
constexpr int kPtEvent = 101;
constexpr int kPtRed = 127;
constexpr uint32_t kSsrc = 0x11223344;

// Takes the file as raw 16-bit samples in the host's byte order and drops an odd last byte. A file
// that cannot be opened gives an empty vector, so callers that index the result need the file in
// place.
inline std::vector<int16_t> ReadSamples(const std::string& strName)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/" + strName, std::ios::binary);
    std::vector<char> vecBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> vecSamples(vecBytes.size() / 2);
    memcpy(vecSamples.data(), vecBytes.data(), vecSamples.size() * 2);
    return vecSamples;
}

// Builds the fixed 12-byte header, multi-byte fields high byte first. 0x80 is version 2 with no
// padding, extension or contributing sources; the marker bit stays clear as long as iPt is below
// 128.
inline std::vector<uint8_t> Rtp(int iPt, uint16_t uSeq, uint32_t uTs, const std::vector<uint8_t>& rvecPayload,
                                uint32_t uSsrc = kSsrc)
{
    std::vector<uint8_t> vec = {0x80,
                                uint8_t(iPt),
                                uint8_t(uSeq >> 8),
                                uint8_t(uSeq),
                                uint8_t(uTs >> 24),
                                uint8_t(uTs >> 16),
                                uint8_t(uTs >> 8),
                                uint8_t(uTs),
                                uint8_t(uSsrc >> 24),
                                uint8_t(uSsrc >> 16),
                                uint8_t(uSsrc >> 8),
                                uint8_t(uSsrc)};
    vec.insert(vec.end(), rvecPayload.begin(), rvecPayload.end());
    return vec;
}

// RFC 2198 with one redundant block (offset in RTP clock ticks) before the primary.
inline std::vector<uint8_t> Red(int iPrimaryPt, const std::vector<uint8_t>& rvecPrimary, int iRedundantPt,
                                uint16_t uOffset, const std::vector<uint8_t>& rvecRedundant)
{
    // The block header packs a 14-bit offset and a 10-bit length, so uOffset may reach 16383 and
    // the redundant block 1023 bytes. Type 101, offset 320 and length 4 give E5 05 00 04, followed
    // by the primary's single type byte. The primary carries no length: it is whatever follows the
    // redundant bytes.
    const size_t uLength = rvecRedundant.size();
    std::vector<uint8_t> vec = {uint8_t(0x80 | iRedundantPt), uint8_t(uOffset >> 6),
                                uint8_t(((uOffset & 0x3F) << 2) | (uLength >> 8)), uint8_t(uLength),
                                uint8_t(iPrimaryPt)};
    vec.insert(vec.end(), rvecRedundant.begin(), rvecRedundant.end());
    vec.insert(vec.end(), rvecPrimary.begin(), rvecPrimary.end());
    return vec;
}

// RFC 2198 with the primary block only.
inline std::vector<uint8_t> RedPrimaryOnly(int iPrimaryPt, const std::vector<uint8_t>& rvecPrimary)
{
    // A clear top bit marks the last block header, so iPrimaryPt must be below 128.
    std::vector<uint8_t> vec = {uint8_t(iPrimaryPt)};
    vec.insert(vec.end(), rvecPrimary.begin(), rvecPrimary.end());
    return vec;
}

// RFC 2833 telephone event.
inline std::vector<uint8_t> Event(int iEvent, bool bEnd, int iVolume, uint16_t uDuration)
{
    // The end flag is the top bit of the second byte and the volume its low six bits, so iVolume
    // must stay within 0 to 63. Event 5, ended, volume 10, duration 320 gives 05 8A 01 40.
    return {uint8_t(iEvent), uint8_t((bEnd ? 0x80 : 0) | iVolume), uint8_t(uDuration >> 8), uint8_t(uDuration)};
}

// mu-law speech from the reading, iBytes samples from iOffset.
inline std::vector<uint8_t> Pcmu(size_t uOffset, int iBytes)
{
    // Read once and shared by later calls. uOffset + iBytes must stay within the reading, and
    // iBytes must fit in 16 bits for the encoder call.
    static const std::vector<int16_t> vecSpeech = ReadSamples("codecs/speech8k.raw");
    // The spare byte keeps data() pointing at real storage even when iBytes is 0; the resize below
    // drops it.
    std::vector<uint8_t> vec(size_t(iBytes) + 1);
    G711_DAVU_encodeM(&vecSpeech[uOffset], int16_t(iBytes), vec.data());
    vec.resize(size_t(iBytes));
    return vec;
}

// Zeroing the table first leaves every callback except decode null.
inline ZOVOR_DecoderFuncs_t Funcs(ZOVOR_FuncDecode decode)
{
    ZOVOR_DecoderFuncs_t funcs;
    memset(&funcs, 0, sizeof funcs);
    funcs.decode = decode;
    return funcs;
}

// One packet or RED block as it came out of the packet buffer, with its payload copied so that it
// outlives the slot.
struct SStored
{
    uint16_t uSeq;
    uint32_t uTs;
    int iPt;
    int iLevel;
    std::vector<uint8_t> vecBytes;

    bool operator==(const SStored& r) const
    {
        return uSeq == r.uSeq && uTs == r.uTs && iPt == r.iPt && iLevel == r.iLevel && vecBytes == r.vecBytes;
    }
};

// GoogleTest finds this by argument lookup and uses it in failure messages; it prints the
// payload's size, not its bytes.
inline void PrintTo(const SStored& r, std::ostream* pOut)
{
    *pOut << "{seq " << r.uSeq << ", ts " << r.uTs << ", pt " << r.iPt << ", level " << r.iLevel << ", "
          << r.vecBytes.size() << " bytes}";
}

// A control unit over its own packet-buffer memory.
class CMcu
{
public:
    // iBytes is in bytes but the memory is counted in 16-bit words, so the default 35360 becomes
    // 17680 words. m_mcu has no initial value of its own, hence the memset before the first call
    // on it.
    explicit CMcu(int32_t iSlots = 240, int32_t iBytes = 35360, uint16_t uFs = 8000) : m_vecMemory(iBytes / 2)
    {
        memset(&m_mcu, 0, sizeof m_mcu);
        ZOVORMCU_DAVU_reset(&m_mcu);
        EXPECT_EQ(0, ZOVORMCU_packetBufferInit(&m_mcu.packetBuffer, iSlots, m_vecMemory.data(), iBytes / 2));
        EXPECT_EQ(0, ZOVORMCU_DAVU_init(&m_mcu, uFs));
    }
    // The packet buffer is handed the address of m_vecMemory's storage and the codec database is
    // handed this, so a copy could still refer to the original object.
    CMcu(const CMcu&) = delete;
    CMcu& operator=(const CMcu&) = delete;

    ZOVOR_MCU_t& Mcu() { return m_mcu; }
    ZOVOR_AutoMode_t& Auto() { return m_mcu.autoMode; }

    // Returns the database's own result, 0 on success, so a test can also check a registration
    // that should be refused.
    int Register(int iCodec, int iPt, uint16_t uRate = 8000, ZOVOR_FuncDecode decode = nullptr)
    {
        const ZOVOR_DecoderFuncs_t funcs = Funcs(decode);
        return ZOVORMCU_CodecDB_Add(&m_mcu.codecDB, int16_t(iCodec), int16_t(iPt), &funcs, this, uRate);
    }

    // The codecs of the voice engine's usual list, comfort noise at 8 and 16 kHz and events.
    void RegisterStandard()
    {
        // A failed ASSERT leaves this function but not the calling test, so the later codecs and
        // avtPlayout would then stay unset.
        ASSERT_EQ(0, Register(ZOVOR_CODEC_PCMU, kPtPcmu, 8000, G711U_DAVU_decode));
        ASSERT_EQ(0, Register(ZOVOR_CODEC_PCMA, kPtPcma, 8000, G711A_DAVU_decode));
        ASSERT_EQ(0, Register(ZOVOR_CODEC_G729, kPtG729));
        // 16000 is the sampling rate; the RTP clock of G.722 runs at 8000.
        ASSERT_EQ(0, Register(ZOVOR_CODEC_G722, kPtG722, 16000));
        ASSERT_EQ(0, Register(ZOVOR_CODEC_AMR, kPtAmr));
        ASSERT_EQ(0, Register(ZOVOR_CODEC_RED, kPtRed));
        ASSERT_EQ(0, Register(ZOVOR_CODEC_AVT, kPtEvent));
        ASSERT_EQ(0, Register(ZOVOR_CODEC_CNG, kPtCn, 8000));
        ASSERT_EQ(0, Register(ZOVOR_CODEC_CNG, kPtCn16, 16000));
        m_mcu.avtPlayout = 1;
    }

    // The packet in a buffer of exactly its size, so a read past it is caught.
    int RecIn(const std::vector<uint8_t>& rvecPacket, uint32_t uArrival = 0)
    {
        std::vector<uint8_t> vecExact(rvecPacket);
        return ZOVORMCU_DAVU_RecInPacket(&m_mcu, vecExact.data(), int32_t(vecExact.size()), uArrival);
    }

    int32_t Stored() const { return m_mcu.packetBuffer.numPacketsInBuffer; }

    // Takes everything out of the buffer in time-stamp order from the stream's start.
    std::vector<SStored> Drain()
    {
        std::vector<SStored> vec;
        for (;;)
        {
            uint32_t uTs;
            int32_t iSlot;
            int32_t iPt;
            // The search starts from the control unit's current time stamp, and a negative slot
            // means nothing is left. Extracting the slot found is what moves the loop on, so the
            // buffer is empty afterwards.
            EXPECT_EQ(0, ZOVORMCU_packetBufferFindLowestTimestamp(&m_mcu.packetBuffer, m_mcu.timeStamp, &uTs, &iSlot, 0,
                                                                  &iPt));
            if (iSlot < 0)
            {
                return vec;
            }
            // One byte more than the slot's length, so that an empty payload still gets a valid
            // pointer; the resize cuts it to the extracted length.
            std::vector<uint8_t> vecBytes(size_t(ZOVORMCU_packetBufferSlotLength(&m_mcu.packetBuffer, iSlot)) + 1);
            ZOVOR_Packet_t packet;
            EXPECT_EQ(0, ZOVORMCU_packetBufferExtract(&m_mcu.packetBuffer, &packet, iSlot, vecBytes.data()));
            vecBytes.resize(size_t(packet.payloadLengthBytes));
            vec.push_back({packet.sequenceNumber, packet.timeStamp, int(packet.payloadType),
                           int(packet.redundancyLevel), vecBytes});
        }
    }

    // One control step on a status; the message words come back.
    int Step(const ZOVOR_DspStatus_t& rStatus, std::vector<int16_t>& rvecMessage, int32_t iCapacity = ZOVOR_MESSAGE_W16)
    {
        // The same words carry the status in and the message out, so iCapacity must at least hold
        // a ZOVOR_DspStatus_t. The 0x5A5A fill makes words that nobody wrote stand out from zeros.
        rvecMessage.assign(size_t(iCapacity), int16_t(0x5A5A));
        memcpy(rvecMessage.data(), &rStatus, sizeof rStatus);
        return ZOVORMCU_DSP_dsp2mcu_interrupt(&m_mcu, rvecMessage.data(), iCapacity);
    }

private:
    ZOVOR_MCU_t m_mcu;
    std::vector<int16_t> m_vecMemory;
};

struct SPayload
{
    std::vector<uint8_t> vecBytes;
    bool bRedundant;
};

// rMessage must have been parsed from this same rvecMessage, because payloadPos is a position in
// it. Each call moves iPos on and returns 1 for a payload; 0 is the proper end, and any other
// result stops the walk and fails the expectation.
inline std::vector<SPayload> Payloads(const std::vector<int16_t>& rvecMessage, const ZOVOR_Message_t& rMessage)
{
    std::vector<SPayload> vec;
    int32_t iPos = rMessage.payloadPos;
    const uint8_t* pu;
    int16_t sLength;
    int iRedundant;
    int iResult;
    while ((iResult = ZOVORMCU_MessageNextPayload(rvecMessage.data(), int32_t(rvecMessage.size()), &iPos, &pu, &sLength,
                                                  &iRedundant)) == 1)
    {
        vec.push_back({std::vector<uint8_t>(pu, pu + sLength), iRedundant != 0});
    }
    EXPECT_EQ(0, iResult);
    return vec;
}

// What one step said, as the signal unit reads it.
struct SPlayed
{
    int iResult;
    ZOVOR_Message_t message;  // its late-payload pointer is not kept: see vecLate
    std::vector<SPayload> vecPayloads;
    std::vector<uint8_t> vecLate;

    // The instruction word is masked because it can hold more than the operation.
    uint16_t Operation() const { return message.instruction & ZOVOR_OP_MASK; }
};

// A model of the signal unit for 8 kHz payloads of one byte per sample: it decodes what the
// message carries, keeps the count of decoded samples not yet played and plays 10 ms a call.
class CSignalUnit
{
public:
    // playedOutTS is the end of what has been decoded, including samples still waiting. After
    // decoding 160 samples from 0 and playing 80 it reports 160, with samplesLeft at 80.
    ZOVOR_DspStatus_t Status() const
    {
        ZOVOR_DspStatus_t status;
        status.playedOutTS = m_uEndTs;
        status.samplesLeft = uint16_t(m_iSamplesLeft);
        status.dataInDecoderMemory = m_sDataInMemory;
        status.lastMode = uint16_t(m_uMode | (m_bDecoder ? 0 : ZOVOR_STATUS_NO_DECODER) | m_uFlags);
        status.frameLen = m_sFrameLen;
        return status;
    }

    // One full round: report the status, let the control unit answer, copy the answer out and
    // apply it to the model. The next call's status then reflects this answer.
    SPlayed Play(CMcu& rMcu)
    {
        SPlayed played;
        std::vector<int16_t> vecMessage;
        played.iResult = rMcu.Step(Status(), vecMessage);
        EXPECT_EQ(0, ZOVORMCU_MessageParse(vecMessage.data(), int32_t(vecMessage.size()), &played.message));
        played.vecPayloads = Payloads(vecMessage, played.message);
        if (played.message.hasLatePacket)
        {
            played.vecLate.assign(played.message.puLatePayload,
                                  played.message.puLatePayload + played.message.lateLength);
        }
        // The pointer leads into vecMessage, which dies on return; the bytes were copied to
        // vecLate above.
        played.message.puLatePayload = nullptr;
        Carry(played);
        return played;
    }

    // The state is public so that a test can set up a starting point before the first Play.
    uint32_t m_uEndTs = 0;
    int m_iSamplesLeft = 0;
    uint16_t m_uMode = ZOVOR_MODE_NORMAL;
    // Extra status bits chosen by the test; they are repeated in every status until the test
    // changes them.
    uint16_t m_uFlags = 0;
    int16_t m_sFrameLen = 0;
    int16_t m_sDataInMemory = 0;  // what an MD decoder reports holding
    bool m_bDecoder = false;
    int m_iExpands = 0;

private:
    static constexpr int kCall = 80;

    void Carry(const SPlayed& rPlayed)
    {
        // After an error only the mode changes; time and waiting samples stay as they were, and
        // the next status reports the error mode.
        if (rPlayed.iResult < 0)
        {
            m_uMode = ZOVOR_MODE_ERROR;
            return;
        }
        // A new codec sets the time base, so this must come before the advance and the decoded
        // samples are added. With stamp 48000, advance 0 and one 160-byte payload the end becomes
        // 48160.
        if (rPlayed.message.hasNewCodec)
        {
            m_uEndTs = rPlayed.message.decoder.timeStamp;
            m_bDecoder = rPlayed.message.decoder.codecId > 0;
        }
        m_uEndTs += rPlayed.message.advance;
        int iDecoded = 0;
        for (const SPayload& rPayload : rPlayed.vecPayloads)
        {
            iDecoded += int(rPayload.vecBytes.size());
            // Keeps the size of the last payload, and the earlier value when the message brings
            // none.
            m_sFrameLen = int16_t(rPayload.vecBytes.size());
        }
        // The cases that break go on to play 80 samples below; those that return leave
        // m_iSamplesLeft untouched.
        switch (rPlayed.Operation())
        {
        case ZOVOR_OP_NORMAL:
        case ZOVOR_OP_MERGE:
            m_uMode = rPlayed.Operation() == ZOVOR_OP_MERGE ? ZOVOR_MODE_MERGE : ZOVOR_MODE_NORMAL;
            Decoded(iDecoded);
            break;
        case ZOVOR_OP_ACCELERATE:
            Decoded(iDecoded);
            // Only the waiting samples shrink, not the time stamp: 160 decoded with none waiting
            // leave 160 - 40 - 80 = 40 after this call.
            m_iSamplesLeft -= 40;  // one pitch period less
            m_uMode = ZOVOR_MODE_ACCELERATE;
            break;
        case ZOVOR_OP_PREEMPTIVE:
            Decoded(iDecoded);
            // The reverse of accelerating: the same 160 samples leave 160 + 40 - 80 = 120.
            m_iSamplesLeft += 40;
            m_uMode = ZOVOR_MODE_PREEMPTIVE;
            break;
        case ZOVOR_OP_EXPAND:
            ++m_iExpands;
            m_uMode = ZOVOR_MODE_EXPAND;
            return;
        case ZOVOR_OP_CNG_SID: m_uMode = ZOVOR_MODE_CNG_SID; return;
        case ZOVOR_OP_TONE:
            // A tone consumes stream time without decoding, so the end stamp moves on by one call.
            m_uEndTs += kCall;
            m_uMode = ZOVOR_MODE_TONE;
            return;
        default: m_uMode = ZOVOR_MODE_NORMAL; return;
        }
        // Stops at zero when fewer than 80 samples are waiting, which also absorbs a negative
        // count left by accelerating.
        m_iSamplesLeft = m_iSamplesLeft > kCall ? m_iSamplesLeft - kCall : 0;
    }

    void Decoded(int iSamples)
    {
        m_uEndTs += uint32_t(iSamples);
        m_iSamplesLeft += iSamples;
    }
};

// One packet of an arrival trace.
struct STraced
{
    uint16_t uSeq;
    uint32_t uTs;
    uint32_t uArrival;  // samples at 8 kHz
};

// Expects three decimal numbers per line: sequence number, time stamp, arrival. Blank lines, lines
// starting with # and lines without three numbers are skipped, and a file that cannot be opened
// gives an empty trace.
inline std::vector<STraced> ReadTrace(const std::string& strName)
{
    std::ifstream in(std::string(KV_TEST_DATA) + "/zovor/" + strName);
    std::vector<STraced> vec;
    std::string strLine;
    while (std::getline(in, strLine))
    {
        unsigned uSeq;
        unsigned long ulTs;
        unsigned long ulArrival;
        if (!strLine.empty() && strLine[0] != '#' &&
            sscanf(strLine.c_str(), "%u %lu %lu", &uSeq, &ulTs, &ulArrival) == 3)
        {
            // The narrowing wraps as the RTP field does: a sequence number written as 65536
            // becomes 0.
            vec.push_back({uint16_t(uSeq), uint32_t(ulTs), uint32_t(ulArrival)});
        }
    }
    return vec;
}
}  // namespace zovor_test
