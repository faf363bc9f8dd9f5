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
// Bytes of a description ahead of its arithmetic code.
constexpr int kArithHeader = 14;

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

// Building blocks shared with other coders of 80 seven-bit indices.
constexpr int kLsbBytes = 10;
constexpr int kSymbolBytes = 60;

// How the arithmetic code sees an even index e: its value psValue[e] for the predictor, its
// interval psBound[e] .. psBound[e + 2] (psBound also being the decoder's search table, e up to
// 128), and the predictor's order (1..6).
struct SIndexModel
{
    const int16_t* psValue;
    const int16_t* psBound;
    int iOrder;
};

// Chooses the model (0..15, to *piModel) and codes the 80 even indices into puCode (room for 56
// bytes); the code length, or 0 when it would be too long.
int EncodeIndices(uint8_t* puCode, int* piModel, const SIndexModel& rTables, const int16_t* psE, const int16_t* psK);
// Decodes 80 even indices from a code of which iStored bytes are held (zeros past them); the code
// length, or 0 when unreadable.
int DecodeIndices(int16_t* psE, const SIndexModel& rTables, const uint8_t* puCode, int iStored, int iWordLimit,
                  const int16_t* psK, int iModel);

// The LSB section (80 bits, index 0 in the top bit of the first byte), written or ORed back.
void WriteLsb(uint8_t* puOut, const int16_t* psIdx);
void OrLsb(int16_t* psIdx, const uint8_t* puLsb);
// The 80 six-bit symbols idx >> 1, most significant bit first; read back as even indices.
void WriteSymbols(uint8_t* puSymbols, const int16_t* psIdx);
void ReadSymbols(int16_t* psIdx, const uint8_t* puSymbols);

// Log-area ratios to indices and indices to reflection coefficients (Q15), for the first iOrder
// coefficients of the description coder's LPC quantiser.
void QuantizeLar(const int16_t* psLar, int iOrder, int16_t* psQ);
void ReconstructLpc(const int16_t* psQ, int iOrder, int16_t* psK);
}  // namespace doda
