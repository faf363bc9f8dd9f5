// The five RTCP packet types (RFC 3550 section 6): sender and receiver reports, source
// descriptions, goodbye and application-defined packets. Each keeps its type structure, which
// callers read after a parse and fill before a generation, and the capacities fixed at creation.
#pragma once

#include <memory>

#include "Rtp/RtcpCore/CRtcpPacketSingle.h"

struct SRtcpReportBlock
{
    uint32_t uSsrc;
    uint32_t uFractionAndCumulativeLost;  // fraction lost in the low 8 bits, cumulative lost above
    uint32_t uExtendedHighestSequence;
    uint32_t uJitter;
    uint32_t uLsr;
    uint32_t uDlsr;
};

// The callers' type structures of the two reports: the reporter's SSRC, an SR's sender words,
// then the report blocks.
struct SRtcpSr
{
    uint32_t uSsrc;
    uint32_t uNtpMsw;
    uint32_t uNtpLsw;
    uint32_t uRtpTimestamp;
    uint32_t uPacketCount;
    uint32_t uOctetCount;
    uint8_t uNbRrBlock;
    SRtcpReportBlock** m_ppstRrBlock;
};
struct SRtcpRr
{
    uint32_t uSsrc;
    uint8_t uNbRrBlock;
    SRtcpReportBlock** m_ppstRrBlock;
};

// What sender and receiver reports share: a packet of type eTYPE whose body is the SSRC,
// uSENDER_WORDS sender words (none in an RR) and up to 31 report blocks; the block count given at
// creation is the capacity.
template <class TReport, CRtcpPacketFactory::ERtcpType eTYPE, unsigned uSENDER_WORDS>
class CRtcpReportPacket : public CRtcpPacketSingle
{
public:
    struct SInfo
    {
        uint8_t uNbRrBlock;
    };

    static QvResult CreatePacket(void* pInfo, CRtcpPacket* pPacket, void** ppResult);
    static QvResult ValidateInfo(const SInfo* pstInfo);
    static QvResult GetStructureInfo(const uint8_t* puPacket, SInfo* pstInfo);
    static QvResult Initialize() { return RegisterPacket(eTYPE, &CreatePacket); }
    static QvResult Finalize()
    {
        UnregisterPacket(eTYPE);
        return resS_OK;
    }

    unsigned ComputeLength() const override { return 2u + uSENDER_WORDS + 6u * m_stReport.uNbRrBlock; }
    QvResult Parse(const uint8_t*& rpuCursor) override;
    QvResult Generate(uint8_t*& rpuCursor) override;
    bool IsAllocated() const { return m_uCapacity == 0 || m_pBlocks != nullptr; }

private:
    explicit CRtcpReportPacket(uint8_t uCapacity);
    // Bytes of the body before the blocks.
    static constexpr unsigned uFIXED_BYTES = 4u * (1u + uSENDER_WORDS);

    TReport m_stReport;
    uint8_t m_uCapacity;
    std::unique_ptr<SRtcpReportBlock[]> m_pBlocks;
    std::unique_ptr<SRtcpReportBlock*[]> m_pBlockPointers;
};

extern template class CRtcpReportPacket<SRtcpSr, CRtcpPacketFactory::eTYPE_SR, 5>;
extern template class CRtcpReportPacket<SRtcpRr, CRtcpPacketFactory::eTYPE_RR, 0>;

class CRtcpPacketSr : public CRtcpReportPacket<SRtcpSr, CRtcpPacketFactory::eTYPE_SR, 5>
{
public:
    typedef SRtcpSr SSr;
    typedef SInfo SRtcpSrInfo;

    static QvResult InitializeCRtcpPacketSr() { return Initialize(); }
    static QvResult FinalizeCRtcpPacketSr() { return Finalize(); }
};

class CRtcpPacketRr : public CRtcpReportPacket<SRtcpRr, CRtcpPacketFactory::eTYPE_RR, 0>
{
public:
    typedef SRtcpRr SRr;
    typedef SInfo SRtcpRrInfo;

    static QvResult InitializeCRtcpPacketRr() { return Initialize(); }
    static QvResult FinalizeCRtcpPacketRr() { return Finalize(); }
};

class CRtcpPacketSdes : public CRtcpPacketSingle
{
public:
    static constexpr unsigned uMAX_ITEMS_PER_CHUNK = 8;
    static constexpr unsigned uMAX_CHUNKS = 31;

    struct SRtcpSdesInfo
    {
        uint8_t uNbChunk;
        uint8_t* m_puNbItemByChunk;     // per chunk
        uint8_t* m_puSizeOfDataByItem;  // per item, all chunks in order
    };
    struct SItem
    {
        uint8_t uType;
        uint8_t uLength;
        uint8_t* m_puItemData;
    };
    struct SChunk
    {
        uint32_t uSsrc;
        uint8_t uNbItem;
        SItem** m_ppstSdesItem;
    };
    struct SSdes
    {
        uint8_t uNbChunk;
        SChunk** m_ppstSdesChunk;
    };

    static QvResult CreatePacket(void* pInfo, CRtcpPacket* pPacket, void** ppResult);
    static QvResult ValidateSdesInfo(const SRtcpSdesInfo* pstInfo);
    static QvResult GetSdesStructureInfo(const uint8_t* puPacket, SRtcpSdesInfo* pstInfo);
    static QvResult InitializeCRtcpPacketSdes();
    static QvResult FinalizeCRtcpPacketSdes();

    unsigned ComputeLength() const override;
    QvResult Parse(const uint8_t*& rpuCursor) override;
    QvResult Generate(uint8_t*& rpuCursor) override;
    bool IsAllocated() const { return m_bAllocated; }

private:
    explicit CRtcpPacketSdes(const SRtcpSdesInfo& rstInfo);
    // Items written for a chunk: up to the first empty one.
    static unsigned EffectiveItemCount(const SChunk& rstChunk);

    SSdes m_stSdes;
    bool m_bAllocated;
    uint8_t m_uChunkCapacity;
    std::unique_ptr<uint8_t[]> m_puItemCapacity;  // per chunk
    std::unique_ptr<uint8_t[]> m_puDataCapacity;  // per item
    std::unique_ptr<SChunk[]> m_pChunks;
    std::unique_ptr<SChunk*[]> m_pChunkPointers;
    std::unique_ptr<SItem[]> m_pItems;
    std::unique_ptr<SItem*[]> m_pItemPointers;
    std::unique_ptr<uint8_t[]> m_puData;
};

class CRtcpPacketBye : public CRtcpPacketSingle
{
public:
    struct SRtcpByeInfo
    {
        uint8_t uNbSsrc;
        uint8_t uReasonLength;
    };
    struct SBye
    {
        uint8_t uNbSsrc;
        uint8_t uReasonLength;
        uint8_t* m_puData;
        uint32_t* m_puSsrc;
    };

    static QvResult CreatePacket(void* pInfo, CRtcpPacket* pPacket, void** ppResult);
    static QvResult ValidateByeInfo(const SRtcpByeInfo* pstInfo);
    static QvResult GetByeStructureInfo(const uint8_t* puPacket, SRtcpByeInfo* pstInfo);
    static QvResult InitializeCRtcpPacketBye();
    static QvResult FinalizeCRtcpPacketBye();

    unsigned ComputeLength() const override;
    QvResult Parse(const uint8_t*& rpuCursor) override;
    QvResult Generate(uint8_t*& rpuCursor) override;
    bool IsAllocated() const { return m_bAllocated; }

private:
    explicit CRtcpPacketBye(const SRtcpByeInfo& rstInfo);

    SBye m_stBye;
    bool m_bAllocated;
    SRtcpByeInfo m_stCapacity;
    std::unique_ptr<uint32_t[]> m_puSsrcs;
    std::unique_ptr<uint8_t[]> m_puReason;
};

class CRtcpPacketApp : public CRtcpPacketSingle
{
public:
    static constexpr uint32_t uMAX_DATA = 512;

    struct SRtcpAppInfo
    {
        uint8_t uSubtype;
        uint32_t uDataLength;
    };
    struct SApp
    {
        uint8_t uSubtype;
        uint32_t uSsrc;
        uint8_t auName[4];
        uint32_t uDataLength;
        uint8_t* m_puData;
    };

    static QvResult CreatePacket(void* pInfo, CRtcpPacket* pPacket, void** ppResult);
    static QvResult ValidateAppInfo(const SRtcpAppInfo* pstInfo);
    static QvResult GetAppStructureInfo(const uint8_t* puPacket, SRtcpAppInfo* pstInfo);
    static QvResult InitializeCRtcpPacketApp();
    static QvResult FinalizeCRtcpPacketApp();

    unsigned ComputeLength() const override;
    QvResult Parse(const uint8_t*& rpuCursor) override;
    QvResult Generate(uint8_t*& rpuCursor) override;
    bool IsAllocated() const { return m_stCapacity.uDataLength == 0 || m_puData != nullptr; }

private:
    explicit CRtcpPacketApp(const SRtcpAppInfo& rstInfo);

    SApp m_stApp;
    SRtcpAppInfo m_stCapacity;
    std::unique_ptr<uint8_t[]> m_puData;
};
