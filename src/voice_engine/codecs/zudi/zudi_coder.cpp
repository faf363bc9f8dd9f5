/*
 * Codes symbols into a byte stream by narrowing a 32-bit interval, and finds them again from the
 * same intervals. An encoder scales two cdf or logistic bounds, and EncodeCell narrows low and
 * interval to that cell and writes the top byte while the interval is below 2^24. A decoder
 * searches for the cell that holds value, then DecodeCell makes the same change, so both ends hold
 * equal intervals after a symbol. Decoding therefore needs the same tables in the same symbol
 * order, starting from a reset, and the encoder must finish with ZUDIFIX_DAVU_encTerminate.
 */
#include "voice_engine/codecs/zudi/zudi_coder.h"

#include "voice_engine/codecs/zudi/zudi_tables.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

namespace
{
constexpr int16_t kOverflow = -6440;
constexpr int16_t kBroken = -2;
constexpr int16_t kOutsideCdf = -3;
constexpr int16_t kNoCell = -1;
constexpr uint32_t kTop = 1u << 24;

// A cdf value scaled into the interval: about W c / 2^16, never above W.
inline uint32_t Scale(uint32_t uW, uint16_t uC)
{
    // Splitting W keeps both products within 32 bits, and the sum is still the exact floor of W *
    // c / 2^16.
    return (uW >> 16) * uC + (((uW & 0xFFFFu) * uC) >> 16);
}

// Adds 1 at the last byte written, carrying backwards through words that overflow.
void Carry(zudifix_bitstream_writer* pW)
{
    int i = pW->word_index;
    // With half_flag 0 the last byte is the high half of the current word, whose low half is still
    // 0, so a sum of 0 means that 0xFF overflowed. Otherwise the last byte is the low half of the
    // word before.
    if (pW->half_flag == 0)
    {
        pW->stream[i] = (uint16_t)(pW->stream[i] + 0x100);
        if (pW->stream[i] != 0)
        {
            return;
        }
    }
    for (--i; i >= 0; --i)
    {
        pW->stream[i] = (uint16_t)(pW->stream[i] + 1);
        if (pW->stream[i] != 0)
        {
            return;
        }
    }
}

// Writing a high byte assigns the whole word and so clears old contents, which lets the low byte
// be added. The call that completes word 199 stores its byte but also returns false, so a full
// buffer ends the coding.
bool PutByte(zudifix_bitstream_writer* pW, uint32_t uByte)
{
    if (pW->word_index >= ZUDIFIX_STREAM_WORDS)
    {
        return false;
    }
    if (pW->half_flag == 1)
    {
        pW->stream[pW->word_index] = (uint16_t)(uByte << 8);
        pW->half_flag = 0;
    }
    else
    {
        pW->stream[pW->word_index] = (uint16_t)(pW->stream[pW->word_index] + uByte);
        pW->word_index++;
        pW->half_flag = 1;
    }
    return pW->word_index < ZUDIFIX_STREAM_WORDS;
}

// Narrows the interval to the scaled cell [lower + 1, upper] and writes the settled bytes.
int16_t EncodeCell(zudifix_bitstream_writer* pW, uint32_t uLower, uint32_t uUpper)
{
    // A cell starts one above the bound it shares with its lower neighbour. With an interval of
    // 2^24 and cdf bounds 100 and 102 the scaled bounds are 25600 and 26112: low grows by 25601,
    // the interval becomes 511 and two bytes go out. uUpper must exceed uLower + 1, or no interval
    // is left.
    uLower += 1;
    pW->low += uLower;
    pW->interval = uUpper - uLower;
    // The sum wrapped, and the lost bit belongs to the last byte written, so it is added before
    // the loop writes another.
    if (pW->low < uLower)
    {
        Carry(pW);
    }
    while (pW->interval < kTop)
    {
        if (!PutByte(pW, pW->low >> 24))
        {
            return kOverflow;
        }
        pW->low <<= 8;
        pW->interval <<= 8;
    }
    return 0;
}

// Next stream byte, or false when the reader may not read further.
bool GetByte(zudifix_bitstream_reader* pR, uint32_t* puByte)
{
    if (pR->word_index >= pR->word_count)
    {
        return false;
    }
    const uint16_t uWord = pR->stream[pR->word_index];
    if (pR->half_flag == 1)
    {
        *puByte = uWord >> 8;
        pR->half_flag = 0;
    }
    else
    {
        *puByte = uWord & 0xFFu;
        pR->half_flag = 1;
        pR->word_index++;
    }
    return true;
}

// Loads the first four bytes at the first symbol after a reset, recognised by word_index 0. An
// interval of 0 is sticky: once a read has run out of words, later decode calls fail here until
// the reader is reset.
bool Start(zudifix_bitstream_reader* pR)
{
    if (pR->interval == 0)
    {
        return false;
    }
    if (pR->word_index == 0)
    {
        if (pR->word_count < 2)
        {
            pR->interval = 0;
            return false;
        }
        pR->value = ((uint32_t)pR->stream[0] << 16) | pR->stream[1];
        pR->word_index = 2;
        pR->half_flag = 1;
    }
    return true;
}

// Removes the decoded cell [lower + 1, upper] and reads the bytes it frees.
bool DecodeCell(zudifix_bitstream_reader* pR, uint32_t uLower, uint32_t uUpper)
{
    uLower += 1;
    pR->interval = uUpper - uLower;
    pR->value -= uLower;
    if (pR->interval == 0)
    {
        return false;
    }
    while (pR->interval < kTop)
    {
        uint32_t uByte = 0;
        if (!GetByte(pR, &uByte))
        {
            pR->interval = 0;
            return false;
        }
        pR->interval <<= 8;
        pR->value = (pR->value << 8) | uByte;
    }
    return true;
}

int16_t BytesRead(const zudifix_bitstream_reader* pR)
{
    // The reader is four bytes ahead of what the encoder had settled at the same symbol, and
    // ZUDIFIX_DAVU_encTerminate adds one byte for an interval of 2^25 or more, else two.
    // Subtracting 3 or 2 gives the length of a payload that ends here.
    const int iBytes = 2 * pR->word_index + (1 - pR->half_flag);
    return (int16_t)(iBytes - (pR->interval >= 0x2000000u ? 3 : 2));
}

inline uint16_t CellBound(int32_t iX, uint16_t uE)
{
    return ZUDIFIX_DAVU_logistic((int32_t)(int16_t)iX * (int32_t)uE);
}

// One Newton step of the integer square root.
inline int64_t RootStep(int64_t lG, int64_t lH)
{
    return (lG + lH / lG) >> 1;
}
}  // namespace

extern "C"
{
    void ZUDIFIX_DAVU_resetWriter(zudifix_bitstream_writer* pWriter)
    {
        // The stream words are not cleared, since PutByte overwrites each one as it reaches it.
        pWriter->interval = 0xFFFFFFFFu;
        pWriter->low = 0;
        pWriter->word_index = 0;
        pWriter->half_flag = 1;
    }

    void ZUDIFIX_DAVU_resetReader(zudifix_bitstream_reader* pReader, const uint16_t* pStream, uint16_t uCount)
    {
        // Only the pointer is kept, so the words must stay valid while symbols are read.
        pReader->stream = pStream;
        pReader->interval = 0xFFFFFFFFu;
        pReader->value = 0;
        pReader->word_index = 0;
        pReader->half_flag = 1;
        pReader->word_count = uCount;
    }

    uint16_t ZUDIFIX_DAVU_logistic(int32_t iX)
    {
        if (iX > 327680)
        {
            return 65535;
        }
        if (iX < -327680)
        {
            iX = -327680;
        }
        // Splits -327680..327680 into steps of 65536 / 5, which gives segments 0 to 50; an
        // argument of 0 lands in segment 25. Both ends take their cell bounds from this curve, so
        // they must round it alike.
        const int i = ((iX + 327680) * 5) >> 16;
        const uint32_t uStep = ((uint32_t)(iX - ZUDIFIX_DAVU_xpoints[i]) * ZUDIFIX_DAVU_kpoints[i]) >> 15;
        return (uint16_t)(ZUDIFIX_DAVU_ypoints[i] + uStep);
    }

    void ZUDIFIX_DAVU_envelopeRoots(const int32_t* piEnvSquared, int16_t sN, uint16_t* puEnvelope)
    {
        if (sN < 1)
        {
            return;
        }
        // Only the first value sets a fresh guess; later roots start from the one before. Results
        // therefore depend on the order of the values, and both ends must pass the same array from
        // its start.
        int64_t lG = (int64_t)1 << (SPLIBFIX_DAVU_getbits((uint32_t)piEnvSquared[0]) >> 1);
        for (int i = 0; i < sN; ++i)
        {
            const int64_t lH = piEnvSquared[i] < 0 ? -(int64_t)piEnvSquared[i] : piEnvSquared[i];
            int64_t lRoot = 0;
            // The root of 0 is 0; iterating would divide by a guess that halves down to 0.
            if (lH != 0)
            {
                int64_t lPrev = RootStep(lG, lH);
                int64_t lBeforePrev = lG;
                bool bSettled = false;
                for (int j = 1; j < 12 && !bSettled; ++j)
                {
                    const int64_t lNext = RootStep(lPrev, lH);
                    if (lNext == lPrev)
                    {
                        bSettled = true;
                    }
                    else
                    {
                        lBeforePrev = lPrev;
                        lPrev = lNext;
                    }
                }
                lRoot = lPrev;
                // Integer steps can swing between two neighbours without settling. For 3 from a
                // guess of 1 they run 2, 1, 2 and so on, so the twelfth step gives the root 1, and
                // 2 is carried on as the next guess.
                lG = bSettled ? lPrev : lBeforePrev;
            }
            const uint16_t uRoot = (uint16_t)lRoot;
            // An envelope of 0 leaves no cell with probability: the coder would never end.
            puEnvelope[i] = uRoot == 0 ? 1 : uRoot;
        }
    }

    int16_t ZUDIFIX_DAVU_encHistMulti(zudifix_bitstream_writer* pWriter, const int16_t* psData,
                                      const uint16_t* const* ppCdf, int16_t sN)
    {
        for (int k = 0; k < sN; ++k)
        {
            const uint16_t* pCdf = ppCdf[k];
            // Symbol s takes the cell between cdf entries s and s + 1, so psData[k] must lie in
            // 0..n - 1; it is not checked here.
            const int16_t sRes = EncodeCell(pWriter, Scale(pWriter->interval, pCdf[psData[k]]),
                                            Scale(pWriter->interval, pCdf[psData[k] + 1]));
            if (sRes < 0)
            {
                return sRes;
            }
        }
        return 0;
    }

    int16_t ZUDIFIX_DAVU_encLogisticMulti2(zudifix_bitstream_writer* pWriter, int16_t* psData,
                                           const uint16_t* puEnvelope, int16_t sN)
    {
        for (int k = 0; k < sN; ++k)
        {
            const uint16_t uE = puEnvelope[k >> 2] == 0 ? 1 : puEnvelope[k >> 2];
            int32_t iX = psData[k];
            uint16_t uLo = CellBound(iX - 64, uE);
            uint16_t uHi = CellBound(iX + 64, uE);
            // The cell must be at least 2 wide, since EncodeCell gives up its first value. With
            // envelope 300 the value 1280 has bounds 1216 and 1344, whose products exceed 327680
            // and both give 65535, so it moves to 1152. Steps of 128 keep it on the dither grid
            // that the decoder searches.
            while (uHi <= uLo + 1)
            {
                if (iX > 0)
                {
                    iX -= 128;
                    uHi = uLo;
                    uLo = CellBound(iX - 64, uE);
                }
                else
                {
                    iX += 128;
                    uLo = uHi;
                    uHi = CellBound(iX + 64, uE);
                }
            }
            psData[k] = (int16_t)iX;
            const int16_t sRes = EncodeCell(pWriter, Scale(pWriter->interval, uLo), Scale(pWriter->interval, uHi));
            if (sRes < 0)
            {
                return sRes;
            }
        }
        return 0;
    }

    int16_t ZUDIFIX_DAVU_encTerminate(zudifix_bitstream_writer* pWriter)
    {
        // Picks a value inside the interval whose leading bytes suffice, whatever the reader finds
        // after them. For low 0x12345678 and interval 0x3000000 the byte 0x13 is written, and
        // 0x13000000 to 0x13FFFFFF all lie inside. A smaller interval, still at least 2^24, takes
        // two bytes and an offset of 2^16.
        if (pWriter->interval >= 0x2000000u)
        {
            const uint32_t uOld = pWriter->low;
            pWriter->low += 0x1000000u;
            if (pWriter->low < uOld)
            {
                Carry(pWriter);
            }
            if (pWriter->word_index >= ZUDIFIX_STREAM_WORDS)
            {
                return kOverflow;
            }
            PutByte(pWriter, pWriter->low >> 24);
        }
        else
        {
            const uint32_t uOld = pWriter->low;
            pWriter->low += 0x10000u;
            if (pWriter->low < uOld)
            {
                Carry(pWriter);
            }
            const int iNeed = pWriter->word_index + (pWriter->half_flag == 1 ? 0 : 1);
            if (iNeed >= ZUDIFIX_STREAM_WORDS)
            {
                return kOverflow;
            }
            if (pWriter->half_flag == 1)
            {
                pWriter->stream[pWriter->word_index] = (uint16_t)(pWriter->low >> 16);
                pWriter->word_index++;
            }
            else
            {
                pWriter->stream[pWriter->word_index] =
                    (uint16_t)(pWriter->stream[pWriter->word_index] + (pWriter->low >> 24));
                pWriter->stream[pWriter->word_index + 1] = (uint16_t)((pWriter->low >> 8) & 0xFF00u);
                pWriter->word_index++;
            }
        }
        return (int16_t)(2 * pWriter->word_index + (pWriter->half_flag == 0 ? 1 : 0));
    }

    int16_t ZUDIFIX_DAVU_decHistBisectMulti(int16_t* psData, zudifix_bitstream_reader* pReader,
                                            const uint16_t* const* ppCdf, const uint16_t* puCdfSize, int16_t sN)
    {
        if (!Start(pReader))
        {
            return kBroken;
        }
        for (int k = 0; k < sN; ++k)
        {
            const uint16_t* pCdf = ppCdf[k];
            const uint32_t uW = pReader->interval;
            // Bisects a table padded to a power of two. For size 8 it tests entry 3, moves by 2,
            // then by 1, and the last comparison picks iP or the symbol below. The result can be
            // -1, for a value of 0, or lie in the padding, so callers must check it.
            int iH = puCdfSize[k] >> 1;
            int iP = iH - 1;
            uint32_t uLower = 0;
            uint32_t uUpper = uW;
            uint32_t uT = 0;
            for (;;)
            {
                uT = Scale(uW, pCdf[iP]);
                iH >>= 1;
                if (iH == 0)
                {
                    break;
                }
                if (uT < pReader->value)
                {
                    uLower = uT;
                    iP += iH;
                }
                else
                {
                    uUpper = uT;
                    iP -= iH;
                }
            }
            if (pReader->value > uT)
            {
                uLower = uT;
            }
            else
            {
                uUpper = uT;
                iP -= 1;
            }
            psData[k] = (int16_t)iP;
            if (!DecodeCell(pReader, uLower, uUpper))
            {
                return kBroken;
            }
        }
        return BytesRead(pReader);
    }

    int16_t ZUDIFIX_DAVU_decHistOneStepMulti(int16_t* psData, zudifix_bitstream_reader* pReader,
                                             const uint16_t* const* ppCdf, const uint16_t* puInitIndex, int16_t sN)
    {
        if (!Start(pReader))
        {
            return kBroken;
        }
        for (int k = 0; k < sN; ++k)
        {
            const uint16_t* pCdf = ppCdf[k];
            const uint32_t uW = pReader->interval;
            const uint32_t uValue = pReader->value;
            // Walks entry by entry from the given start until value lies above uLower and not
            // above uUpper. With an interval of 2^24 and cdf 0, 16384, 49152, 65535, a value of
            // 5000000 from entry 1 lies between 4194304 and 12582912 and gives symbol 1.
            int iP = puInitIndex[k];
            uint32_t uT = Scale(uW, pCdf[iP]);
            uint32_t uLower = 0;
            uint32_t uUpper = 0;
            if (uT < uValue)
            {
                for (;;)
                {
                    if (pCdf[iP] == 65535)
                    {
                        return kOutsideCdf;
                    }
                    const uint32_t uNext = Scale(uW, pCdf[iP + 1]);
                    if (uNext >= uValue)
                    {
                        uLower = uT;
                        uUpper = uNext;
                        break;
                    }
                    uT = uNext;
                    iP++;
                }
            }
            else
            {
                uUpper = uT;
                for (;;)
                {
                    if (--iP < 0)
                    {
                        return kOutsideCdf;
                    }
                    uT = Scale(uW, pCdf[iP]);
                    if (uT < uValue)
                    {
                        uLower = uT;
                        break;
                    }
                    uUpper = uT;
                }
            }
            psData[k] = (int16_t)iP;
            if (!DecodeCell(pReader, uLower, uUpper))
            {
                return kBroken;
            }
        }
        return BytesRead(pReader);
    }

    int16_t ZUDIFIX_DAVU_decLogisticMulti2(int16_t* psData, zudifix_bitstream_reader* pReader,
                                           const int32_t* piEnvSquared, int16_t sN)
    {
        if (!Start(pReader))
        {
            return kBroken;
        }
        uint16_t auEnvelope[ZUDIFIX_STREAM_WORDS];
        const int iGroups = sN >> 2;
        if (iGroups > ZUDIFIX_STREAM_WORDS)
        {
            return kNoCell;
        }
        ZUDIFIX_DAVU_envelopeRoots(piEnvSquared, (int16_t)iGroups, auEnvelope);
        for (int k = 0; k < sN; ++k)
        {
            const uint16_t uE = auEnvelope[k >> 2];
            const uint32_t uW = pReader->interval;
            const uint32_t uValue = pReader->value;
            // The encoder's values are multiples of 128 minus the dither, so this is the boundary
            // just above the value -dither. With dither 10 it is 54: the walk up goes to 182 and
            // gives 118 or more, the walk down goes to -74 and gives -10 or less.
            int32_t iCand = 64 - psData[k];
            uint32_t uT = Scale(uW, CellBound(iCand, uE));
            uint32_t uLower = 0;
            uint32_t uUpper = 0;
            int32_t iCoef = 0;
            if (uT < uValue)
            {
                for (;;)
                {
                    // A boundary past the 16-bit range belongs to no coefficient the coder writes;
                    // a broken stream ends here instead of circling the flat tails.
                    if (iCand + 128 > 32767)
                    {
                        return kNoCell;
                    }
                    iCand += 128;
                    // The curve is flat at its segment joints: a cell of no width on the way
                    // holds no value and is stepped over.
                    const uint32_t uNext = Scale(uW, CellBound(iCand, uE));
                    if (uNext >= uValue)
                    {
                        uLower = uT;
                        uUpper = uNext;
                        break;
                    }
                    uT = uNext;
                }
                iCoef = iCand - 64;
            }
            else
            {
                for (;;)
                {
                    if (iCand - 128 < -32768)
                    {
                        return kNoCell;
                    }
                    iCand -= 128;
                    const uint32_t uNext = Scale(uW, CellBound(iCand, uE));
                    if (uNext < uValue)
                    {
                        uLower = uNext;
                        uUpper = uT;
                        break;
                    }
                    uT = uNext;
                }
                iCoef = iCand + 64;
            }
            psData[k] = (int16_t)iCoef;
            if (!DecodeCell(pReader, uLower, uUpper))
            {
                return kBroken;
            }
        }
        return BytesRead(pReader);
    }
}
