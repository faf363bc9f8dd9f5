// The DODA description coder: one 10 ms block of 80 seven-bit indices to a self-delimiting
// description of 15..70 bytes (LPC-predicted arithmetic code) or the 71-byte raw form, and back.
// Descriptions are plain bytes, first byte first.
#pragma once

#include <stdint.h>

namespace doda
{
constexpr int kBlock = 80;
constexpr int kRawLength = 71;
constexpr int kMaxDescription = 71;
constexpr int kLpcOrder = 6;

// Quantised reflection coefficients (Q15) of the block's analysis values, with their index words.
void QuantizeLpc(const int16_t* psValues, int16_t* psK, uint16_t* puW);
void DequantizeLpc(const uint16_t* puW, int16_t* psK);

// Writes a description of idx[80] (each 0..127) in the mode (1 primary, 0 secondary) into
// puDesc (room for 71 bytes); returns its length.
int CompressDescription(uint8_t* puDesc, const int16_t* psIdx, const int16_t* psK, int iMode, const uint16_t* puW);

// Reads a description from puDesc, of which iAvail bytes belong to it and iStored bytes are held
// (bytes past iStored read as zero). Returns the bytes consumed, or 0 when unreadable.
int InflateDescription(int16_t* psIdx, const uint8_t* puDesc, int iMode, int iAvail, int iStored);

// ORs the 80 low bits of a description's LSB section into psBits (needs 14 bytes held).
void InflateLsb(int16_t* psBits, const uint8_t* puDesc);

// The model index chosen by the encoder for these indices (0..15), or -1 for the raw form.
int ModelIndex(const uint8_t* puDesc, int iLength);
}  // namespace doda
