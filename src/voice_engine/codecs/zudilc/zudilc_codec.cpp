// Packet assembly and parsing of the low-complexity wideband coder: a 2-byte header, the blocks'
// lower-band descriptions, then their upper-band descriptions up to the payload's end.
#include <string.h>

#include <algorithm>
#include <new>

#include "voice_engine/codecs/zudilc/zudilc_interface.h"

using namespace zudilc;

namespace
{
// The ready values are separate bits of sReady, so encoder and decoder can be made ready
// independently.
constexpr int16_t kDecoderReady = 1;
constexpr int16_t kEncoderReady = 2;
constexpr int kHeaderBytes = 2;
// Byte 1 carries the lower part's length less 14 per block.
constexpr int kLowBias = 14;
// A block's lower description takes 14 to 72 bytes, so the excess of four blocks is at most 232
// and fits the header byte.
constexpr int kLowExcessMax = 58;

// Drops the blocks gathered for an unfinished packet along with the filter and coder memories;
// iBlocks is the number of 160-sample blocks per packet.
void ResetEncoder(ZUDILC_DAVU_inst_t* pInst, int iBlocks)
{
    pInst->encChain1 = {};
    pInst->encChain2 = {};
    pInst->lowerEnc = {};
    pInst->upperEnc = {};
    pInst->sEncBlocks = static_cast<int16_t>(iBlocks);
    pInst->sEncCoded = 0;
    pInst->sLowLen = 0;
    pInst->sHighLen = 0;
}

// Clears the pending counts as well, so the next payload is parsed as a new packet.
void ResetDecoder(ZUDILC_DAVU_inst_t* pInst)
{
    pInst->sDecBlocks = 1;
    pInst->sLowStored = 0;
    pInst->sLowPos = 0;
    pInst->sLowPending = 0;
    pInst->sLowEnd = 0;
    pInst->sHighStored = 0;
    pInst->sHighPos = 0;
    pInst->sHighPending = 0;
    pInst->decChain1 = {};
    pInst->decChain2 = {};
    pInst->lowerDec = {};
    pInst->upperDec = {};
    pInst->sError = 0;
}

// Records the error for ZUDILCFIX_DAVU_GetErrorCode and returns -1, so callers can fail in one
// statement.
int16_t Fail(ZUDILC_DAVU_inst_t* pInst, int16_t sError)
{
    pInst->sError = sError;
    return -1;
}

// Takes in a new packet's lower part; false when its header or length is out of range.
bool StoreLowerPart(ZUDILC_DAVU_inst_t* pInst, const uint8_t* puPayload, int iLength)
{
    // Cleared before the checks, so a rejected packet leaves no blocks pending.
    pInst->sLowPos = 0;
    pInst->sLowPending = 0;
    if (iLength < kHeaderBytes)
    {
        return false;
    }
    // The top two bits give the block count less one. Bytes 0x40 0x0A mean 2 blocks and 10 + 28 =
    // 38 stored bytes, so the payload needs at least 40 bytes and the upper part starts at offset
    // 40.
    const int iBlocks = (puPayload[0] >> 6) + 1;
    const bool bPad = (puPayload[0] & 0x20) != 0;
    const int iExcess = puPayload[1];
    const int iStored = iExcess + kLowBias * iBlocks;
    if (bPad || iExcess > kLowExcessMax * iBlocks || iLength < iStored + kHeaderBytes)
    {
        return false;
    }
    memcpy(pInst->auDecLow, puPayload + kHeaderBytes, static_cast<size_t>(iStored));
    pInst->sDecBlocks = static_cast<int16_t>(iBlocks);
    pInst->sLowStored = static_cast<int16_t>(iStored);
    pInst->sLowPending = static_cast<int16_t>(iBlocks);
    pInst->sLowEnd = static_cast<int16_t>(iStored + kHeaderBytes);
    return true;
}

// One lower-band block: 80 (psOut written), 0 (nothing to play) or -1.
int DecodeLower(ZUDILC_DAVU_inst_t* pInst, const uint8_t* puPayload, int iLength, int16_t* psOut)
{
    // The payload is parsed only when no block is pending. Later blocks come from the stored copy,
    // so the same payload can be passed again for each of them.
    const bool bNew = iLength != 0 && pInst->sLowPending == 0;
    if (bNew)
    {
        if (!StoreLowerPart(pInst, puPayload, iLength))
        {
            return Fail(pInst, kErrorUnreadable);
        }
    }
    else if (pInst->sLowPending == 0)
    {
        pInst->sLowEnd = 0;
        return 0;
    }
    SLowerDescription desc;
    // Descriptions have no length field: the reader gets the bytes that are left, capped at
    // kLowRaw, and reports how many it used.
    const int iAvail = std::min<int>(pInst->sLowStored - pInst->sLowPos, kLowRaw);
    const int iRead = InflateDescription(&desc, pInst->auDecLow + pInst->sLowPos, iAvail);
    // Counted down before the result is checked, so an unreadable description still uses up its
    // block.
    --pInst->sLowPending;
    if (iRead == 0)
    {
        // A first description that cannot be read leaves nothing further to find in the packet.
        if (bNew)
        {
            pInst->sLowPos = pInst->sLowStored;
        }
        return Fail(pInst, kErrorUnreadable);
    }
    pInst->sLowPos = static_cast<int16_t>(pInst->sLowPos + iRead);
    DecodeBlock(&pInst->lowerDec, desc, psOut);
    return kLowBlock;
}

// One upper-band block of the packet whose lower part ends at the stored end: 80, 0 or -1.
int DecodeUpper(ZUDILC_DAVU_inst_t* pInst, const uint8_t* puPayload, int iLength, int16_t* psOut)
{
    if (iLength != 0 && pInst->sHighPending == 0)
    {
        // Everything behind the lower part belongs to the upper one, limited to the buffer size; a
        // payload that ends earlier gives zero bytes.
        const int iStored = std::clamp(iLength - pInst->sLowEnd, 0, kHighPartMax);
        memcpy(pInst->auDecHigh, puPayload + pInst->sLowEnd, static_cast<size_t>(iStored));
        pInst->sHighStored = static_cast<int16_t>(iStored);
        pInst->sHighPos = 0;
        // The block count comes from the lower part's header, so DecodeLower has to have run on
        // this packet first.
        pInst->sHighPending = pInst->sDecBlocks;
    }
    else if (pInst->sHighPending == 0)
    {
        return 0;
    }
    SUpperDescription desc;
    // A description ends within 30 bytes and within the stored part.
    const int iAvail = std::min<int>(pInst->sHighStored - pInst->sHighPos, kHighRaw);
    const int iRead = ReadHighDescription(&desc, pInst->auDecHigh + pInst->sHighPos, iAvail);
    --pInst->sHighPending;
    if (iRead == 0)
    {
        return Fail(pInst, kErrorUnreadable);
    }
    pInst->sHighPos = static_cast<int16_t>(pInst->sHighPos + iRead);
    DecodeHighBlock(&pInst->upperDec, desc, psOut);
    return kHighBlock;
}

// One 160-sample block: 160, 0 (nothing to play, zeros written) or -1.
int DecodeWideBlock(ZUDILC_DAVU_inst_t* pInst, const uint8_t* puPayload, int iLength, int16_t* psOut, int* piBlocksLeft)
{
    *piBlocksLeft = 0;
    int16_t asLow[kLowBlock];
    const int iLower = DecodeLower(pInst, puPayload, iLength, asLow);
    if (iLower < 0)
    {
        *piBlocksLeft = pInst->sLowPending;
        return -1;
    }
    if (iLower == 0)
    {
        memset(psOut, 0, sizeof(int16_t) * kWideBlock);
        return 0;
    }
    const int iEnd = pInst->sLowEnd;
    // An upper part longer than its blocks could fill marks the packet as unreadable; this is
    // tested before any of it is copied.
    if (iLength - iEnd > kHighRaw * pInst->sDecBlocks)
    {
        return Fail(pInst, kErrorUnreadable);
    }
    int16_t asHigh[kHighBlock] = {};
    if (iLength == iEnd && iEnd != 0)
    {
        // No upper part: a silent upper band, and the lower band's count keeps the call going.
        zpcmwb::SynthesisQmf(asLow, asHigh, psOut, &pInst->decChain1, &pInst->decChain2);
        *piBlocksLeft = pInst->sLowPending;
        return kWideBlock;
    }
    const int iUpper = DecodeUpper(pInst, puPayload, iLength, asHigh);
    *piBlocksLeft = pInst->sHighPending;
    // Without a readable upper block the decoded lower band is dropped too: the output is zeros
    // and the filter memories of the synthesis stay as they were.
    if (iUpper <= 0)
    {
        memset(psOut, 0, sizeof(int16_t) * kWideBlock);
        return iUpper;
    }
    zpcmwb::SynthesisQmf(asLow, asHigh, psOut, &pInst->decChain1, &pInst->decChain2);
    return kWideBlock;
}
}  // namespace

extern "C"
{
    // *ppInst is written in either case and is null when memory runs out. ZUDILCFIX_DAVU_InitCodec
    // has to follow before encoding.
    int16_t ZUDILCFIX_DAVU_Create(ZUDILC_DAVU_inst_t** ppInst)
    {
        ZUDILC_DAVU_inst_t* pInst = new (std::nothrow) ZUDILC_DAVU_inst_t();
        *ppInst = pInst;
        return pInst == nullptr ? -1 : 0;
    }

    int16_t ZUDILCFIX_DAVU_Free(ZUDILC_DAVU_inst_t* pInst)
    {
        delete pInst;
        return 0;
    }

    // Accepts 10 to 40 ms at 16 kHz, which is 1 to 4 blocks of 160 samples. Any other size clears
    // the encoder's ready bit, so ZUDILCFIX_DAVU_Encode then reports kErrorEncoderNotReady, while
    // the decoder is reset and made ready regardless.
    int16_t ZUDILCFIX_DAVU_InitCodec(ZUDILC_DAVU_inst_t* pInst, int16_t sFrameSamples)
    {
        const bool bValid =
            sFrameSamples == 160 || sFrameSamples == 320 || sFrameSamples == 480 || sFrameSamples == 640;
        ResetEncoder(pInst, bValid ? sFrameSamples / kWideBlock : 1);
        pInst->sReady =
            static_cast<int16_t>(bValid ? (pInst->sReady | kEncoderReady) : (pInst->sReady & ~kEncoderReady));
        return ZUDILCFIX_DAVU_InitDecoder(pInst);
    }

    int16_t ZUDILCFIX_DAVU_InitDecoder(ZUDILC_DAVU_inst_t* pInst)
    {
        ResetDecoder(pInst);
        pInst->sReady = static_cast<int16_t>(pInst->sReady | kDecoderReady);
        return 0;
    }

    // Takes 160 samples per call and returns 0 until the packet's last block is in, then writes
    // the packet and returns its length. With 480-sample packets the calls return 0, 0 and the
    // length.
    int16_t ZUDILCFIX_DAVU_Encode(ZUDILC_DAVU_inst_t* pInst, const int16_t* psIn, uint8_t* puPayload)
    {
        if ((pInst->sReady & kEncoderReady) == 0)
        {
            return Fail(pInst, kErrorEncoderNotReady);
        }
        int16_t asLow[kLowBlock];
        int16_t asHigh[kHighBlock];
        zpcmwb::AnalysisQmf(psIn, asLow, asHigh, &pInst->encChain1, &pInst->encChain2);
        // The two bands collect in separate streams because the packet carries all lower
        // descriptions ahead of the upper ones.
        pInst->sLowLen = static_cast<int16_t>(
            pInst->sLowLen + EncodeBlock(&pInst->lowerEnc, asLow, pInst->auLowStream + pInst->sLowLen));
        pInst->sHighLen = static_cast<int16_t>(
            pInst->sHighLen + EncodeHighBlock(&pInst->upperEnc, asHigh, pInst->auHighStream + pInst->sHighLen));
        if (++pInst->sEncCoded < pInst->sEncBlocks)
        {
            return 0;
        }
        const int iBlocks = pInst->sEncBlocks;
        puPayload[0] = static_cast<uint8_t>((iBlocks - 1) << 6);
        // Two blocks of 20 and 18 bytes give 38 - 28 = 10, from which StoreLowerPart recovers the
        // 38.
        puPayload[1] = static_cast<uint8_t>(pInst->sLowLen - kLowBias * iBlocks);
        memcpy(puPayload + kHeaderBytes, pInst->auLowStream, static_cast<size_t>(pInst->sLowLen));
        memcpy(puPayload + kHeaderBytes + pInst->sLowLen, pInst->auHighStream, static_cast<size_t>(pInst->sHighLen));
        const int16_t sLength = static_cast<int16_t>(kHeaderBytes + pInst->sLowLen + pInst->sHighLen);
        // Only the gathering counters restart; the coder and filter memories run on into the next
        // packet.
        pInst->sEncCoded = 0;
        pInst->sLowLen = 0;
        pInst->sHighLen = 0;
        return sLength;
    }

    // Decodes a whole packet, up to 640 samples, and returns the number written. A zero length
    // with nothing pending returns 0 after writing one block of zeros.
    int16_t ZUDILCFIX_DAVU_Decode(ZUDILC_DAVU_inst_t* pInst, const uint8_t* puPayload, int16_t sLength, int16_t* psOut,
                                  int16_t* psSpeechType)
    {
        // As an unsigned value a negative length becomes at least 32768, so one comparison covers
        // both ends.
        if (static_cast<uint16_t>(sLength) > kMaxPayload)
        {
            return Fail(pInst, kErrorUnreadable);
        }
        if ((pInst->sReady & kDecoderReady) == 0)
        {
            return Fail(pInst, kErrorDecoderNotReady);
        }
        int iWritten = 0;
        // The peer's header tells N; never more than four blocks fill the caller's room.
        for (int iBlock = 0; iBlock < kMaxBlocks; ++iBlock)
        {
            int iLeft = 0;
            // The full payload goes in each time and the pending counts decide which block is
            // read. For a two-block packet, iLeft is 1 and then 0, and 320 samples are returned.
            const int iResult = DecodeWideBlock(pInst, puPayload, sLength, psOut + iWritten, &iLeft);
            if (iResult < 0)
            {
                return -1;
            }
            iWritten += iResult;
            if (iLeft <= 0 || iResult == 0)
            {
                break;
            }
        }
        *psSpeechType = 1;
        return static_cast<int16_t>(iWritten);
    }

    // Reading clears the code, so each error is reported once.
    int16_t ZUDILCFIX_DAVU_GetErrorCode(ZUDILC_DAVU_inst_t* pInst)
    {
        const int16_t sError = pInst->sError;
        pInst->sError = 0;
        return sError;
    }

    int16_t ZUDILCFIX_DAVU_version(char* pszVersion)
    {
        // Six bytes include the terminating zero, so the caller's buffer needs at least that many.
        memcpy(pszVersion, "3.3.3", 6);
        return 0;
    }
}
