// Setting up the control unit, and reading its messages back.
#include "voice_engine/signal_processing/zovor/zovor_mcu.h"

#include <string.h>

namespace
{
// Brings the control unit into a known state and decodes the word messages it sends to the signal
// unit. Reset rebuilds the whole record for a newly assigned instance, while init restarts the
// stream at a given rate and keeps the codec database. On the reading side, MessageParse checks
// the header blocks and leaves payloadPos at the first payload; MessageNextPayload is then called
// repeatedly with that position until it returns 0 or -1. Payload pointers refer into the message
// itself, so the message must outlive their use.
constexpr int16_t kDtmfTolerance = 560;
constexpr int16_t kMsPerCall = 10;
}  // namespace

extern "C"
{
    int ZOVORMCU_DAVU_reset(ZOVOR_MCU_t* pMcu)
    {
        // The buffer's memory belongs to the caller and stays assigned.
        const ZOVOR_PacketBuffer_t buffer = pMcu->packetBuffer;
        // Also clears main_inst, so the instance counts as uninitialised until Init runs again.
        memset(pMcu, 0, sizeof *pMcu);
        // Restored before the flush and the delay estimate's reset, which both work from its
        // fields.
        pMcu->packetBuffer = buffer;
        ZOVORMCU_packetBufferFlush(&pMcu->packetBuffer);
        pMcu->current_Codec = -1;
        pMcu->current_Payload = -1;
        pMcu->millisecondsPerCall = kMsPerCall;
        pMcu->timestampsPerCall = 80;
        pMcu->fs = 8000;
        pMcu->first_packet = 1;
        ZovORMCU_Codec_DB_reset(&pMcu->codecDB);
        ZOVORDTMFFIX_DAVU_decoderinit(&pMcu->dtmf, 8000, kDtmfTolerance);
        ZOVORMCU_resetAutomode(&pMcu->autoMode, pMcu->packetBuffer.maxInsertPositions);
        return 0;
    }

    int ZOVORMCU_DAVU_fs_init(ZOVOR_MCU_t* pMcu, uint16_t uFs)
    {
        // An unsupported rate returns before fs, the samples per call or the DTMF queue change.
        if (uFs != 8000 && uFs != 16000 && uFs != 32000)
        {
            return -ZOVOR_ERR_DB_SAMPLE_RATE;
        }
        pMcu->fs = uFs;
        // Needs millisecondsPerCall to be set already: 10 ms at 32000 Hz gives 10 * 32 = 320
        // samples.
        pMcu->timestampsPerCall = (int16_t)(pMcu->millisecondsPerCall * (uFs / 1000));
        return ZOVORDTMFFIX_DAVU_decoderinit(&pMcu->dtmf, uFs, kDtmfTolerance);
    }

    int ZOVORMCU_DAVU_init(ZOVOR_MCU_t* pMcu, uint16_t uFs)
    {
        pMcu->millisecondsPerCall = kMsPerCall;
        const int iResult = ZOVORMCU_DAVU_fs_init(pMcu, uFs);
        // Leaving here keeps the buffered packets and the stream state as they were.
        if (iResult < 0)
        {
            return iResult;
        }
        ZOVORMCU_packetBufferFlush(&pMcu->packetBuffer);
        pMcu->current_Codec = -1;
        pMcu->current_Payload = -1;
        pMcu->new_codec = 1;
        pMcu->first_packet = 1;
        pMcu->avtPlayout = 0;
        pMcu->playoutMode = ZOVOR_DEFAULT;
        pMcu->cngState = 0;
        pMcu->cngPlayedSamples = 0;
        pMcu->consecutiveExpands = 0;
        pMcu->mdDecodeCount = 0;
        pMcu->stereoFlag = 0;
        pMcu->stereoSeen = 0;
        pMcu->scalingMode = 0;
        pMcu->scalingActive = 0;
        // Takes extraDelayMs with it, so the interface's extra delay has to be set again after
        // each init.
        memset(&pMcu->autoMode, 0, sizeof pMcu->autoMode);
        ZOVORMCU_resetAutomode(&pMcu->autoMode, pMcu->packetBuffer.maxInsertPositions);
        return 0;
    }

    int ZOVORMCU_MessageParse(const int16_t* psMessage, int32_t iWords, ZOVOR_Message_t* pMessage)
    {
        memset(pMessage, 0, sizeof *pMessage);
        // Row 0 is a valid database row, so the zeroing above cannot stand for "none".
        pMessage->cngRow = -1;
        // The shortest message is the instruction, two advance words and the zero end word.
        if (iWords < 4)
        {
            return -1;
        }
        pMessage->instruction = (uint16_t)psMessage[0];
        // The casts to uint16_t stop sign extension: words 0x0001 and 0x8000 give 0x00018000,
        // where a negative low word would otherwise set all the upper bits.
        pMessage->advance = ((uint32_t)(uint16_t)psMessage[1] << 16) | (uint16_t)psMessage[2];
        int32_t iPos = 3;
        if (pMessage->instruction & ZOVOR_EVENT_BIT)
        {
            // The length word counts bytes, so 4 covers the two words of event and volume.
            if (iPos + 3 > iWords || psMessage[iPos] != 4)
            {
                return -1;
            }
            pMessage->hasEvent = 1;
            pMessage->event = psMessage[iPos + 1];
            pMessage->volume = psMessage[iPos + 2];
            iPos += 3;
        }
        const uint16_t uCodec = pMessage->instruction & ZOVOR_CODEC_MASK;
        if (uCodec == ZOVOR_CODEC_NEW)
        {
            const int32_t iDecoderWords = ZOVOR_DECODER_BLOCK_BYTES / 2;
            const int32_t iCngWords = ZOVOR_CNG_BLOCK_BYTES / 2;
            // The size test comes first, so the length words are read only inside the message.
            // Without an event, iPos is 3 and the blocks end at 3 + 2 + 24 + 2 = 31 words.
            if (iPos + 2 + iDecoderWords + iCngWords > iWords || psMessage[iPos] != ZOVOR_DECODER_BLOCK_BYTES ||
                psMessage[iPos + 1 + iDecoderWords] != ZOVOR_CNG_BLOCK_BYTES)
            {
                return -1;
            }
            pMessage->hasNewCodec = 1;
            // Copied bytewise because the 32-bit fields may not be aligned within the 16-bit
            // words.
            memcpy(&pMessage->decoder, psMessage + iPos + 1, ZOVOR_DECODER_BLOCK_BYTES);
            memcpy(&pMessage->cngRow, psMessage + iPos + 2 + iDecoderWords, ZOVOR_CNG_BLOCK_BYTES);
            iPos += 2 + iDecoderWords + iCngWords;
        }
        else if (uCodec == ZOVOR_CODEC_LATE_PACKET)
        {
            if (iPos >= iWords || psMessage[iPos] < 0)
            {
                return -1;
            }
            const int16_t sLength = psMessage[iPos];
            // Odd lengths are padded to a full word: 5 bytes take 3 words plus the length word.
            if (iPos + 1 + (sLength + 1) / 2 > iWords)
            {
                return -1;
            }
            pMessage->hasLatePacket = 1;
            pMessage->lateLength = sLength;
            pMessage->puLatePayload = reinterpret_cast<const uint8_t*>(psMessage + iPos + 1);
            iPos += 1 + (sLength + 1) / 2;
        }
        pMessage->payloadPos = iPos;
        return 0;
    }

    int ZOVORMCU_MessageNextPayload(const int16_t* psMessage, int32_t iWords, int32_t* piPos,
                                    const uint8_t** ppuPayload, int16_t* psLength, int* piRedundant)
    {
        if (*piPos < 0 || *piPos >= iWords)
        {
            return -1;
        }
        const uint16_t uWord = (uint16_t)psMessage[*piPos];
        // The position stays on the end word, so calling again returns 0 again.
        if (uWord == 0)
        {
            return 0;
        }
        // 0x8005 is a redundant payload of 5 bytes. At position 31 it needs 35 words in all, and
        // the next block starts at 35.
        const int16_t sLength = (int16_t)(uWord & ~ZOVOR_PAYLOAD_REDUNDANT);
        if (*piPos + 1 + (sLength + 1) / 2 > iWords)
        {
            return -1;
        }
        *piRedundant = (uWord & ZOVOR_PAYLOAD_REDUNDANT) ? 1 : 0;
        *psLength = sLength;
        *ppuPayload = reinterpret_cast<const uint8_t*>(psMessage + *piPos + 1);
        *piPos += 1 + (sLength + 1) / 2;
        return 1;
    }
}
