// Upper-band coder of the wideband DODA coder: an 80-sample block at 8 kHz becomes an order-5 LPC
// residual normalised by a gain; its even samples form the primary description and its odd samples
// the secondary one, each arithmetic-coded against one of four fixed distributions or packed raw.
#pragma once

#include <stdint.h>

namespace zpcmwb
{
constexpr int kBlock = 80;
constexpr int kHalf = 40;
constexpr int kOrder = 5;
constexpr int kRawLength = 29;
constexpr int kMaxDescription = 29;

// Encoder state carried between blocks: the residual filter's past inputs.
struct SUpperEncoder
{
    int16_t asResidualState[kOrder];
};

// Decoder state: the synthesis filter's past outputs, high and low parts.
struct SUpperDecoder
{
    int16_t asHigh[kOrder];
    int16_t asLow[kOrder];
};

// One decoded description: gain index, 40 values and the LPC polynomial (Q12, 6 coefficients).
struct SDescription
{
    int16_t sGain;
    int16_t asValues[kHalf];
    int16_t asA[kOrder + 1];
};

// Analyses one block and writes its primary and secondary descriptions (room for 29 bytes each);
// their lengths go to *piPrimary and *piSecondary.
void EncodeBlock(SUpperEncoder* pState, const int16_t* psUpper, uint8_t* puPrimary, int* piPrimary,
                 uint8_t* puSecondary, int* piSecondary);

// Reads a description of which iAvail bytes may belong to it and iStored bytes are held (past
// that, zeros). Returns its length, or 0 when unreadable.
int ReadDescription(SDescription* pDesc, const uint8_t* puDesc, int iAvail, int iStored);

// Rebuilds the block from both descriptions, or from one (bPrimary tells its parity).
void ReconstructBoth(SUpperDecoder* pState, const SDescription& rPrimary, const SDescription& rSecondary,
                     int16_t* psOut);
void ReconstructOne(SUpperDecoder* pState, const SDescription& rDesc, bool bPrimary, int16_t* psOut);

// The silent raw description sent for the packet before the first one.
void WriteSilentDescription(uint8_t* puOut);

// Pieces exposed for tests: LPC quantisation, gain index of a residual, shape choice.
void QuantizeLpc(const int16_t* psWindowed, int16_t* psK, uint16_t* puV);
void DequantizeLpc(const uint16_t* puV, int16_t* psK);
int GainIndex(const int16_t* psResidual);

// Building blocks shared with other upper-band coders.
// Gain of index 0..127.
int16_t Gain(int iIndex);
// Autocorrelation r[0..5] of a windowed block to quantised coefficients: lag-windowed in place,
// then as QuantizeLpc.
void QuantizeCorrelation(int32_t* piR, int16_t* psK, uint16_t* puV);
// Scales r[0..count - 1] by the lag window.
void LagWindow(int32_t* piR, int iCount);
// Codes 40 values (within the shape's range) into puCode; the code length (1..25), or 0 when it
// would be too long.
int ArithEncode(uint8_t* puCode, const int16_t* psValues, int iShape);
// Decodes 40 values from a code of which iStored bytes are held; its length, or 0 when unreadable.
int ArithDecode(int16_t* psValues, const uint8_t* puCode, int iStored, int iWordLimit, int iShape);
// The 40 values as value + 16 in 5-bit fields, 25 bytes, and back.
void PackRaw(uint8_t* puOut, const int16_t* psValues);
void UnpackRaw(int16_t* psValues, const uint8_t* puIn);
int ChooseShape(const int16_t* psValues);
}  // namespace zpcmwb
