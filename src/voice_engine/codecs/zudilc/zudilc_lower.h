// Lower band of the low-complexity wideband coder: an 80-sample block at 8 kHz is whitened by a
// first-order filter, quantised sample by sample with noise feedback on one of 32 piecewise-uniform
// step sets, and its indices described by the description coder (order-5 prediction on companded
// values) or packed raw.
#pragma once

#include <stdint.h>

namespace zudilc
{
constexpr int kLowBlock = 80;
constexpr int kLowOrder = 5;
constexpr int kLowRaw = 72;
constexpr int kLowMinDescription = 16;
// Bytes a reader may need to see to take in an arithmetic-form description's fixed part.
constexpr int kLowArithHeader = 15;

// Encoder state carried between blocks: the noise-feedback error and the last input sample.
struct SLowerEncoder
{
    int16_t sError;
    int16_t sLast;
};

// Decoder state: the synthesis filter's last output, high and low parts.
struct SLowerDecoder
{
    int16_t sHigh;
    int16_t sLow;
};

// One read description: the 80 indices, the noise-shaping code (q * 2048) and the step row.
struct SLowerDescription
{
    int16_t asIdx[kLowBlock];
    int16_t sCode;
    int16_t sRow;
};

// The step row of a residual energy: how many of the 31 inner bounds are <= it.
int QuantPow(uint32_t uEnergy);
// One sample t on step row iRow: its index (0..126) and signed level on the quarter scale.
void PusqEncode(int16_t sT, int iRow, int16_t* psIdx, int16_t* psLevel);
// The sample rebuilt from an index (0..127).
int16_t PusqDecode(int iRow, int iIdx);

// The noise-shaping code (q * 2048, q 0..31) of a block, and the Q15 coefficient of a code.
int16_t NoiseShapeCode(const int16_t* psBlock);
int16_t NoiseShapeCoefficient(int16_t sCode);

// Quantised reflection coefficients (Q15, 5) of the block's levels, with their index words.
void QuantizeLpc(const int16_t* psLevels, int16_t* psK, uint16_t* puW);
void DequantizeLpc(const uint16_t* puW, int16_t* psK);

// Writes the description of idx[80] into puDesc (room for 72 bytes); returns its length, 16..71
// for the arithmetic form or 72 for the raw one.
int CompressDescription(uint8_t* puDesc, const int16_t* psIdx, const int16_t* psK, const uint16_t* puW, int16_t sCode,
                        int iRow);
// Reads a description of which iAvail bytes are held (and may belong to it). Returns its length,
// or 0 when unreadable.
int InflateDescription(SLowerDescription* pDesc, const uint8_t* puDesc, int iAvail);

// Codes one block into puDesc (room for 72 bytes); returns the description's length.
int EncodeBlock(SLowerEncoder* pState, const int16_t* psIn, uint8_t* puDesc);
// Rebuilds the block of a read description.
void DecodeBlock(SLowerDecoder* pState, const SLowerDescription& rDesc, int16_t* psOut);

// The saturating all-pole filter 1/A (a[0] = 4096 implied, Q12) with a low word per output;
// the states hold the last na - 1 outputs (newest last). psOut may be psIn.
void FilterAr(const int16_t* psA, int iALen, const int16_t* psIn, int iN, int16_t* psStateHigh, int16_t* psStateLow,
              int16_t* psOut);
}  // namespace zudilc
