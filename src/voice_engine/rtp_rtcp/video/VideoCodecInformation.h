// Analysis of one encoded video frame before it is cut into RTP packets, so that packets end
// where a receiver can resume decoding: NAL units and scalable layers of an H.264 access unit,
// groups of blocks of an H.263 picture. The frame is untrusted: an analysis never reads past its
// length and fails with -1 (the object reset) on anything it cannot follow. Results point into
// the analysing object and stay valid until its next analysis or reset.
#pragma once

#include <stdint.h>

#include <memory>

#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

class VideoCodecInformation
{
public:
    virtual void Reset() = 0;
    // The sender's codec type number: 1 H.263, 3 H.264, 6 LSVX.
    virtual int32_t Type() = 0;
    virtual ~VideoCodecInformation() = default;
};

struct DAVU_H264_SVC_NALUHeader
{
    uint8_t r;
    uint8_t idr;
    uint8_t priorityID;
    uint8_t interLayerPred;  // no_inter_layer_pred_flag
    uint8_t dependencyID;
    uint8_t qualityID;
    uint8_t temporalID;
    uint8_t useRefBasePic;
    uint8_t discardable;
    uint8_t output;
    uint8_t rr;
    uint8_t length;  // bytes of the header extension, 3
};

struct DAVU_H264_PACSI_NALU
{
    static constexpr int kMaxUnits = 20;
    uint32_t NALlength;
    uint8_t type;
    uint8_t X, Y, T, A, P, C, S, E;
    uint8_t TL0picIDx;
    uint16_t IDRpicID;
    uint16_t DONC;
    uint32_t numSEINALUs;
    uint32_t seiMessageLength[kMaxUnits];
    const uint8_t* seiMessageData[kMaxUnits];
};

struct DAVUH264Info
{
    static constexpr int kMaxNalus = 1024;
    static constexpr int kMaxLayers = 10;
    uint16_t naluCount;
    uint8_t layerCount;
    uint8_t startCodeLength[kMaxNalus];
    uint32_t naluSize[kMaxNalus];
    uint8_t naluNri[kMaxNalus];
    uint8_t naluKind[kMaxNalus];
    DAVU_H264_SVC_NALUHeader svcHeader[kMaxNalus];
    DAVU_H264_PACSI_NALU pacsi[kMaxNalus];
    uint32_t layerEnd[kMaxLayers];
};

class DAVUH264Information : public VideoCodecInformation
{
public:
    DAVUH264Information();
    void Reset() override;
    int32_t Type() override { return 3; }
    // An Annex B access unit. The stored analysis is returned for a frame of the same length
    // until the object is reset. 0 / -1.
    int32_t GetInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, const DAVUH264Info*& ptrInfo);

private:
    int32_t FindInfo(const uint8_t* ptrEncodedBuffer, uint32_t length);
    bool FindNALU(const uint8_t* p, uint32_t uPos, uint32_t uLength, uint16_t uIndex, uint32_t& rConsumed);
    bool SetLayers(uint32_t uLength);

    // Large (1024 NAL units): allocated once per object, never on the stack.
    std::unique_ptr<DAVUH264Info> _info;
    uint32_t _frameLength;
};

// Macroblocks in one GOB of an H.263 source format (1-5), 0 for any other format.
uint16_t H263MBsPerGOB(uint8_t sourceFormat);

struct DAVUH263Info
{
    static constexpr int kMaxGOBs = 32;
    uint8_t sourceFormat;
    uint8_t codingBits;  // I, U, S, A from bit 3 to bit 0
    uint8_t pictureQuant;
    uint8_t numberOfGOBs;
    uint16_t totalMBs;
    uint8_t cpm;
    uint8_t pictureType;  // 0 intra, 1 inter
    uint16_t mbsInGOB[kMaxGOBs];
    uint32_t gobByteOffset[kMaxGOBs];
    uint8_t gobNumber[kMaxGOBs];
    uint8_t gobStartBit[kMaxGOBs];
    uint8_t gobQuant[kMaxGOBs];

    // Index of the first macroblock of a GOB entry, -1 beyond the entries.
    int32_t CalculateMBOffset(uint8_t numOfGOB) const;
};

// The macroblocks of the analysed picture, indexed from its first macroblock: where each ends,
// in bits from the first byte of its GOB entry, and its first motion vector difference in half
// pixels (0 where none is coded).
struct DAVUH263MBInfo
{
    uint32_t mbCapacity;
    uint32_t* mbEndBit;
    int8_t* mbHorizontalMVD;
    int8_t* mbVerticalMVD;
};

class DAVUH263Information : public VideoCodecInformation
{
public:
    DAVUH263Information();
    void Reset() override;
    int32_t Type() override { return 1; }
    // The picture header and GOB table of one picture, analysed on every call. 0 / -1.
    int32_t GetInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, const DAVUH263Info*& ptrInfo);
    // The macroblocks of one GOB entry of the picture last given to GetInfo, walked once and
    // then kept until the next picture. 0 / -1 (the object reset).
    int32_t GetMBInfo(const uint8_t* ptrEncodedBuffer, uint32_t length, uint8_t numOfGOB,
                      const DAVUH263MBInfo*& ptrInfo);

private:
    int32_t FindInfo(const uint8_t* p, uint32_t uLength);
    int32_t FindGOBs(const uint8_t* p, uint32_t uLength);
    bool GrowMBArrays(uint32_t uCount);
    int32_t FindMBs(const uint8_t* p, uint32_t uLength, uint8_t numOfGOB);

    DAVUH263Info _info;
    uint32_t _frameLength;
    DAVUH263MBInfo _mbInfo;
    std::unique_ptr<uint32_t[]> _mbEndBit;
    std::unique_ptr<int8_t[]> _mbHorizontalMVD;
    std::unique_ptr<int8_t[]> _mbVerticalMVD;
};

// The GOB start codes inside each layer of an LSVX frame.
struct DAVULSVXInfo
{
    static constexpr int kMaxLayers = 8;
    static constexpr int kMaxFragments = 7;
    static constexpr int kMaxStarts = 32;
    struct Layer
    {
        const uint8_t* layerData;
        uint8_t startCount;
        // offsets from layerData of the start codes found, then the layer length
        uint32_t startOffset[kMaxStarts + 1];
    };
    Layer layer[kMaxLayers];
};

class DAVULSVXInformation : public VideoCodecInformation
{
public:
    DAVULSVXInformation();
    void Reset() override;
    int32_t Type() override { return 6; }
    // Without a fragmentation header the frame is layer 0; with one, each non-empty fragment is
    // the layer of its index. Analysed on every call. 0 / -1 (the object reset).
    int32_t GetInfo(const uint8_t* ptrEncodedBuffer, const DAVURTPFragmentationHeader* fragmentation, uint32_t length,
                    const DAVULSVXInfo*& ptrInfo);

private:
    bool FindStarts(uint8_t uLayer, const uint8_t* p, uint32_t uLength);

    DAVULSVXInfo _info;
};
