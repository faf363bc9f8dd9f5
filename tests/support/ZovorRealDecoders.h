// Test support: a jitter-buffer instance over its own memory with the engine's real decoders
// registered under the usual payload types (PCMU 0, PCMA 8, G.722 9, CN 13 and 98, G.729 18,
// AMR 96, events 101), as the engine's wrapper registers them. No engine is linked.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "voice_engine/codecs/amr/amr_interface.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/codecs/g729/G729.h"
#include "voice_engine/signal_processing/zovor/cng_interface.h"
#include "voice_engine/signal_processing/zovor/zovor_interface.h"

namespace zovor_real
{
constexpr int kPtPcmu = 0;
constexpr int kPtPcma = 8;
constexpr int kPtG722 = 9;
constexpr int kPtCn = 13;
constexpr int kPtG729 = 18;
constexpr int kPtAmr = 96;
constexpr int kPtCn16 = 98;
constexpr int kPtEvent = 101;

inline int16_t DecodeG711U(void* p, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pt)
{
    return G711U_DAVU_decode(p, pu, n, ps, pt);
}
inline int16_t DecodeG711A(void* p, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pt)
{
    return G711A_DAVU_decode(p, pu, n, ps, pt);
}
inline int16_t DecodeG722(void* p, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pt)
{
    return G722FIX_DAVU_decode(static_cast<G722_DAVU_state_t*>(p), pu, n, ps, pt);
}
inline int16_t InitG722(void* p)
{
    return G722FIX_DAVU_decoderinit(static_cast<G722_DAVU_state_t*>(p));
}
inline int16_t DecodeG729(void* p, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pt)
{
    return G729FIX_DAVU_decode(static_cast<G729DecInst*>(p), pu, n, ps, pt);
}
inline int16_t ConcealG729(void* p, int16_t* ps, int16_t n)
{
    return G729FIX_DAVU_decodePLC(static_cast<G729DecInst*>(p), ps, n);
}
inline int16_t InitG729(void* p)
{
    return G729FIX_DAVU_decoderinit(static_cast<G729DecInst*>(p));
}
inline int16_t DecodeAmr(void* p, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pt)
{
    return AMRFIX_DAVU_decode(static_cast<AMRDEC_DAVU_inst_t*>(p), pu, n, ps, pt);
}
inline int16_t ConcealAmr(void* p, int16_t* ps, int16_t n)
{
    return AMRFIX_DAVU_decodePLC(static_cast<AMRDEC_DAVU_inst_t*>(p), ps, n);
}
inline int16_t InitAmr(void* p)
{
    return AMRFIX_DAVU_decoderinit(static_cast<AMRDEC_DAVU_inst_t*>(p));
}

// One instance with every decoder; Register adds a further one (tests of faulty decoders).
class CPlayer
{
public:
    explicit CPlayer(uint16_t uFs = 8000)
    {
        int iSize = 0;
        ZOVOR_DAVU_AssignSize(&iSize);
        m_pMemory.reset(static_cast<char*>(std::aligned_alloc(64, ((size_t)iSize + 63) / 64 * 64)));
        ZOVOR_DAVU_Assign(&m_pInst, m_pMemory.get());
        const ZOVOR_CodecId aCodecs[] = {ZOVOR_CODEC_PCMU, ZOVOR_CODEC_G722, ZOVOR_CODEC_G729, ZOVOR_CODEC_AMR};
        int iPackets = 0;
        int iBytes = 0;
        ZOVOR_DAVU_GetRecommendedBufferSize(m_pInst, aCodecs, 4, 0, &iPackets, &iBytes);
        m_vecBuffer.resize((size_t)iBytes / 2 + 1);
        ZOVOR_DAVU_AssignBuffer(m_pInst, iPackets, m_vecBuffer.data(), iBytes);
        ZOVOR_DAVU_Init(m_pInst, uFs);
        G722FIX_DAVU_decoderinit(&m_g722);
        G729FIX_DAVU_create_dec(&m_pG729);
        AMRDEC_DAVU_create(&m_pAmr);
        AMRFIX_DAVU_decoderinit(m_pAmr);
        AMRFIX_DAVU_decodeBitMode(m_pAmr, 1);
        DAVU_CNG_direct_10MS16B_create_dec(&m_pCng8);
        DAVU_CNG_direct_10MS16B_create_dec(&m_pCng16);
        ZOVOR_DAVU_CodecDB_Reset(m_pInst);
        Register(ZOVOR_CODEC_PCMU, kPtPcmu, 8000, DecodeG711U);
        Register(ZOVOR_CODEC_PCMA, kPtPcma, 8000, DecodeG711A);
        Register(ZOVOR_CODEC_G722, kPtG722, 16000, DecodeG722, nullptr, InitG722, &m_g722);
        Register(ZOVOR_CODEC_G729, kPtG729, 8000, DecodeG729, ConcealG729, InitG729, m_pG729);
        Register(ZOVOR_CODEC_AMR, kPtAmr, 8000, DecodeAmr, ConcealAmr, InitAmr, m_pAmr);
        Register(ZOVOR_CODEC_CNG, kPtCn, 8000, nullptr, nullptr, nullptr, m_pCng8);
        Register(ZOVOR_CODEC_CNG, kPtCn16, 16000, nullptr, nullptr, nullptr, m_pCng16);
        Register(ZOVOR_CODEC_AVT, kPtEvent, 8000, nullptr);
    }
    ~CPlayer()
    {
        G729FIX_DAVU_free_dec(m_pG729);
        AMRDEC_DAVU_free(m_pAmr);
        CNG_DAVU_direct_10MS16B_free_dec(m_pCng8);
        CNG_DAVU_direct_10MS16B_free_dec(m_pCng16);
    }
    CPlayer(const CPlayer&) = delete;
    CPlayer& operator=(const CPlayer&) = delete;

    int16_t Register(int iCodec, int iPt, uint16_t uRate, ZOVOR_FuncDecode decode,
                     ZOVOR_FuncDecodeConceal conceal = nullptr, ZOVOR_FuncDecoderInit init = nullptr,
                     void* pState = nullptr, ZOVOR_FuncGetErrorCode getError = nullptr)
    {
        ZOVOR_DAVU_CodecDef_t def{};
        def.codecId = iCodec;
        def.payloadType = (int16_t)iPt;
        def.decode = decode;
        def.decodeConceal = conceal;
        def.decoderInit = init;
        def.getErrorCode = getError;
        def.decoderState = pState;
        def.sampleRateHz = uRate;
        return ZOVOR_DAVU_CodecDB_Add(m_pInst, &def);
    }

    ZOVOR_inst_t* Inst() const { return m_pInst; }

private:
    struct SFree
    {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, SFree> m_pMemory;
    std::vector<int16_t> m_vecBuffer;
    ZOVOR_inst_t* m_pInst = nullptr;
    G722_DAVU_state_t m_g722{};
    G729DecInst* m_pG729 = nullptr;
    AMRDEC_DAVU_inst_t* m_pAmr = nullptr;
    CNG_dec_inst* m_pCng8 = nullptr;
    CNG_dec_inst* m_pCng16 = nullptr;
};
}  // namespace zovor_real
