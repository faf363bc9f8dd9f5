// Upper band of the low-complexity wideband coder: an 80-sample block at 8 kHz becomes an order-5
// LPC residual of which only the 40 even samples are sent, normalised by a gain and arithmetic-
// coded (or packed raw), with a first-order interpolation factor from which the decoder rebuilds
// the odd samples.
#pragma once

#include <stdint.h>

namespace zudilc
{
constexpr int kHighBlock = 80;
constexpr int kHighHalf = 40;
constexpr int kHighOrder = 5;
constexpr int kHighRaw = 30;
constexpr int kHighMinDescription = 6;

// Encoder state carried between blocks: the residual filter's past inputs.
struct SUpperEncoder
{
    int16_t asResidualState[kHighOrder];
};

// Decoder state: the synthesis filter's past outputs, high and low parts.
struct SUpperDecoder
{
    int16_t asHigh[kHighOrder];
    int16_t asLow[kHighOrder];
};

// One read description: gain index, 40 values, synthesis polynomial (Q12, taps at lags 2 and 4
// only) and the signed interpolation factor (Q7).
struct SUpperDescription
{
    int16_t sGain;
    int16_t asValues[kHighHalf];
    int16_t asA[kHighOrder + 1];
    int16_t sPhi;
};

// Gain of index 0..127.
int16_t HighGain(int iIndex);
// The interpolation byte of a block: sign in bit 7, magnitude (Q7) below.
uint8_t InterpolationByte(const int16_t* psBlock);
// Gain index of a residual's even samples.
int HighGainIndex(const int16_t* psResidual);
// Shape (0..3) of the 40 normalised values.
int HighShape(const int16_t* psValues);

// Codes one block into puDesc (room for 30 bytes); returns the description's length.
int EncodeHighBlock(SUpperEncoder* pState, const int16_t* psIn, uint8_t* puDesc);
// Writes one description: arithmetic form when the code fits, else raw. Returns its length.
int WriteHighDescription(uint8_t* puDesc, const int16_t* psValues, int iGain, int iShape, const uint16_t* puV);
// Reads a description of which iAvail bytes are held; its length, or 0 when unreadable.
int ReadHighDescription(SUpperDescription* pDesc, const uint8_t* puDesc, int iAvail);
// Rebuilds the block of a read description.
void DecodeHighBlock(SUpperDecoder* pState, const SUpperDescription& rDesc, int16_t* psOut);
}  // namespace zudilc
