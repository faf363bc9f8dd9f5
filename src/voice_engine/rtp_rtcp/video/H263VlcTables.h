// The variable-length codes of the H.263 macroblock and block layers (ITU-T H.263 Tables 7, 8,
// 12/13, 14 and 16), as the macroblock walk matches them: each code left-aligned in 16 bits
// with its mask, so that a code is found by masking the next 16 bits of the stream.
#pragma once

#include <stdint.h>

namespace h263_vlc
{
constexpr int kMcbpcIEntries = 9;
constexpr int kMcbpcPEntries = 25;
constexpr int kCbpyEntries = 16;
constexpr int kMvdEntries = 64;
// The last TCOEF entry is the escape; its size excludes the LAST, RUN and LEVEL bits after it.
constexpr int kTcoefEntries = 103;
constexpr int kTcoefEscape = kTcoefEntries - 1;
constexpr int kEscapeTailBits = 1 + 6 + 8;
// The MB type of the stuffing code, which carries no macroblock.
constexpr uint8_t kStuffing = 255;
}  // namespace h263_vlc

extern const uint16_t DAVU_MCBPC_I_MASK[h263_vlc::kMcbpcIEntries];
extern const uint16_t DAVU_MCBPC_I_CODE[h263_vlc::kMcbpcIEntries];
extern const uint8_t DAVU_MCBPC_I_CBPC[h263_vlc::kMcbpcIEntries];
extern const uint8_t DAVU_MCBPC_I_MBTYPE[h263_vlc::kMcbpcIEntries];
extern const uint8_t DAVU_MCBPC_I_SIZE[h263_vlc::kMcbpcIEntries];

extern const uint16_t DAVU_MCBPC_P_MASK[h263_vlc::kMcbpcPEntries];
extern const uint16_t DAVU_MCBPC_P_CODE[h263_vlc::kMcbpcPEntries];
extern const uint8_t DAVU_MCBPC_P_CBPC[h263_vlc::kMcbpcPEntries];
extern const uint8_t DAVU_MCBPC_P_MBTYPE[h263_vlc::kMcbpcPEntries];
extern const uint8_t DAVU_MCBPC_P_SIZE[h263_vlc::kMcbpcPEntries];

// CBPY as coded for intra macroblocks; inter macroblocks code 15 minus the pattern.
extern const uint16_t DAVU_CBPY_MASK[h263_vlc::kCbpyEntries];
extern const uint16_t DAVU_CBPY_CODE[h263_vlc::kCbpyEntries];
extern const uint8_t DAVU_CBPY_CBPY[h263_vlc::kCbpyEntries];
extern const uint8_t DAVU_CBPY_SIZE[h263_vlc::kCbpyEntries];

// Entry i codes the difference i - 32 half pixels; sizes include the sign bit.
extern const uint16_t DAVU_MVD_MASK[h263_vlc::kMvdEntries];
extern const uint16_t DAVU_MVD_CODE[h263_vlc::kMvdEntries];
extern const uint8_t DAVU_MVD_SIZE[h263_vlc::kMvdEntries];

// Sizes include the sign bit that follows every code but the escape.
extern const uint16_t DAVU_TCOEF_MASK[h263_vlc::kTcoefEntries];
extern const uint16_t DAVU_TCOEF_CODE[h263_vlc::kTcoefEntries];
extern const uint8_t DAVU_TCOEF_LAST[h263_vlc::kTcoefEntries];
extern const uint8_t DAVU_TCOEF_SIZE[h263_vlc::kTcoefEntries];
