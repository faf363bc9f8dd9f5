#include "Rtp/RtcpCore/CRtcpPacketTypes.h"

#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"

namespace
{
uint16_t LengthField(const uint8_t* puPacket)
{
    return static_cast<uint16_t>((puPacket[2] << 8) | puPacket[3]);
}
unsigned CountField(const uint8_t* puPacket)
{
    return puPacket[0] & 0x1F;
}

// Hands a new packet to its compound (building) or to the caller (parsing).
template <class T>
QvResult FinishCreation(T* pNew, CRtcpPacket* pPacket, void** ppResult)
{
    if (pNew == nullptr || !pNew->IsAllocated())
    {
        QvAssert(false);
        delete pNew;
        return resFE_OUT_OF_MEMORY;
    }
    if (pPacket == nullptr)
    {
        *ppResult = static_cast<CRtcpPacketSingle*>(pNew);
        return resS_OK;
    }
    const QvResult res = pPacket->AppendPacket(pNew);
    if (QV_FAILED(res))
    {
        delete pNew;
        return res;
    }
    *ppResult = pNew->GetVoidPacket();
    return resS_OK;
}

// Building copies the caller's description; parsing reads it from the wire. Both are then checked.
template <class TInfo>
QvResult ResolveInfo(void* pInfo, const CRtcpPacket* pPacket, TInfo* pstInfo,
                     QvResult (*pfnFromWire)(const uint8_t*, TInfo*), QvResult (*pfnValidate)(const TInfo*))
{
    QvResult res = resS_OK;
    if (pPacket != nullptr)
    {
        *pstInfo = *static_cast<TInfo*>(pInfo);
    }
    else
    {
        res = pfnFromWire(static_cast<const uint8_t*>(pInfo), pstInfo);
    }
    if (QV_SUCCEEDED(res))
    {
        res = pfnValidate(pstInfo);
    }
    return res;
}

void WriteBlocks(uint8_t*& rpu, SRtcpReportBlock* const* ppstBlocks, unsigned uCount)
{
    for (unsigned i = 0; i < uCount; ++i)
    {
        const SRtcpReportBlock& rstBlock = *ppstBlocks[i];
        RtcpWrite32(rpu, rstBlock.uSsrc);
        // Fraction lost byte, then the cumulative count in 24 bits.
        const uint32_t uCumulative = rstBlock.uFractionAndCumulativeLost >> 8;
        RtcpWrite32(rpu, (static_cast<uint32_t>(rstBlock.uFractionAndCumulativeLost & 0xFF) << 24) | uCumulative);
        RtcpWrite32(rpu, rstBlock.uExtendedHighestSequence);
        RtcpWrite32(rpu, rstBlock.uJitter);
        RtcpWrite32(rpu, rstBlock.uLsr);
        RtcpWrite32(rpu, rstBlock.uDlsr);
    }
}

void ReadBlocks(const uint8_t*& rpu, SRtcpReportBlock* pstBlocks, unsigned uCount)
{
    for (unsigned i = 0; i < uCount; ++i)
    {
        SRtcpReportBlock& rstBlock = pstBlocks[i];
        rstBlock.uSsrc = RtcpRead32(rpu);
        const uint32_t uWord = RtcpRead32(rpu + 4);
        rstBlock.uFractionAndCumulativeLost = ((uWord & 0x00FFFFFF) << 8) | (uWord >> 24);
        rstBlock.uExtendedHighestSequence = RtcpRead32(rpu + 8);
        rstBlock.uJitter = RtcpRead32(rpu + 12);
        rstBlock.uLsr = RtcpRead32(rpu + 16);
        rstBlock.uDlsr = RtcpRead32(rpu + 20);
        rpu += 24;
    }
}

bool BlocksPresent(SRtcpReportBlock* const* ppstBlocks, unsigned uCount, unsigned uCapacity)
{
    if (uCount > uCapacity || (uCount != 0 && ppstBlocks == nullptr))
    {
        return false;
    }
    for (unsigned i = 0; i < uCount; ++i)
    {
        if (ppstBlocks[i] == nullptr)
        {
            return false;
        }
    }
    return true;
}

void AllocateBlocks(uint8_t uCapacity, std::unique_ptr<SRtcpReportBlock[]>& rpBlocks,
                    std::unique_ptr<SRtcpReportBlock*[]>& rpPointers)
{
    if (uCapacity == 0)
    {
        return;
    }
    rpBlocks.reset(new (std::nothrow) SRtcpReportBlock[uCapacity]());
    rpPointers.reset(new (std::nothrow) SRtcpReportBlock*[uCapacity]);
    if (rpBlocks == nullptr || rpPointers == nullptr)
    {
        rpBlocks.reset();
        return;
    }
    for (unsigned i = 0; i < uCapacity; ++i)
    {
        rpPointers[i] = &rpBlocks[i];
    }
}
}  // namespace

// ---- SR and RR ----

template <class TReport, CRtcpPacketFactory::ERtcpType eTYPE, unsigned uSENDER_WORDS>
CRtcpReportPacket<TReport, eTYPE, uSENDER_WORDS>::CRtcpReportPacket(uint8_t uCapacity)
    : CRtcpPacketSingle(eTYPE, uCapacity), m_stReport{}, m_uCapacity(uCapacity)
{
    AllocateBlocks(uCapacity, m_pBlocks, m_pBlockPointers);
    m_stReport.uNbRrBlock = uCapacity;
    m_stReport.m_ppstRrBlock = m_pBlockPointers.get();
    m_pVoidPacket = &m_stReport;
}

template <class TReport, CRtcpPacketFactory::ERtcpType eTYPE, unsigned uSENDER_WORDS>
QvResult CRtcpReportPacket<TReport, eTYPE, uSENDER_WORDS>::ValidateInfo(const SInfo* pstInfo)
{
    return pstInfo != nullptr && pstInfo->uNbRrBlock < 32 ? resS_OK : resFE_INVALID_ARGUMENT;
}

template <class TReport, CRtcpPacketFactory::ERtcpType eTYPE, unsigned uSENDER_WORDS>
QvResult CRtcpReportPacket<TReport, eTYPE, uSENDER_WORDS>::GetStructureInfo(const uint8_t* puPacket, SInfo* pstInfo)
{
    const unsigned uCount = CountField(puPacket);
    if (LengthField(puPacket) * 4u != uFIXED_BYTES + 24u * uCount)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    pstInfo->uNbRrBlock = static_cast<uint8_t>(uCount);
    return resS_OK;
}

template <class TReport, CRtcpPacketFactory::ERtcpType eTYPE, unsigned uSENDER_WORDS>
QvResult CRtcpReportPacket<TReport, eTYPE, uSENDER_WORDS>::CreatePacket(void* pInfo, CRtcpPacket* pPacket,
                                                                        void** ppResult)
{
    if (ppResult == nullptr || pInfo == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    SInfo stInfo{};
    const QvResult res = ResolveInfo(pInfo, pPacket, &stInfo, &GetStructureInfo, &ValidateInfo);
    if (QV_FAILED(res))
    {
        return res;
    }
    return FinishCreation(new (std::nothrow) CRtcpReportPacket(stInfo.uNbRrBlock), pPacket, ppResult);
}

template <class TReport, CRtcpPacketFactory::ERtcpType eTYPE, unsigned uSENDER_WORDS>
QvResult CRtcpReportPacket<TReport, eTYPE, uSENDER_WORDS>::Generate(uint8_t*& rpuCursor)
{
    if (!BlocksPresent(m_stReport.m_ppstRrBlock, m_stReport.uNbRrBlock, m_uCapacity))
    {
        return resFE_INVALID_ARGUMENT;
    }
    SetCount(m_stReport.uNbRrBlock);
    GenerateHeader(rpuCursor);
    RtcpWrite32(rpuCursor, m_stReport.uSsrc);
    if constexpr (uSENDER_WORDS != 0)
    {
        RtcpWrite32(rpuCursor, m_stReport.uNtpMsw);
        RtcpWrite32(rpuCursor, m_stReport.uNtpLsw);
        RtcpWrite32(rpuCursor, m_stReport.uRtpTimestamp);
        RtcpWrite32(rpuCursor, m_stReport.uPacketCount);
        RtcpWrite32(rpuCursor, m_stReport.uOctetCount);
    }
    WriteBlocks(rpuCursor, m_stReport.m_ppstRrBlock, m_stReport.uNbRrBlock);
    return resS_OK;
}

template <class TReport, CRtcpPacketFactory::ERtcpType eTYPE, unsigned uSENDER_WORDS>
QvResult CRtcpReportPacket<TReport, eTYPE, uSENDER_WORDS>::Parse(const uint8_t*& rpuCursor)
{
    ParseHeader(rpuCursor);
    const unsigned uCount = m_uFirstByte & 0x1F;
    if (uCount > m_uCapacity || GetBodySize() != uFIXED_BYTES + 24u * uCount)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    m_stReport.uSsrc = RtcpRead32(rpuCursor);
    if constexpr (uSENDER_WORDS != 0)
    {
        m_stReport.uNtpMsw = RtcpRead32(rpuCursor + 4);
        m_stReport.uNtpLsw = RtcpRead32(rpuCursor + 8);
        m_stReport.uRtpTimestamp = RtcpRead32(rpuCursor + 12);
        m_stReport.uPacketCount = RtcpRead32(rpuCursor + 16);
        m_stReport.uOctetCount = RtcpRead32(rpuCursor + 20);
    }
    rpuCursor += uFIXED_BYTES;
    m_stReport.uNbRrBlock = static_cast<uint8_t>(uCount);
    ReadBlocks(rpuCursor, m_pBlocks.get(), uCount);
    return resS_OK;
}

template class CRtcpReportPacket<SRtcpSr, CRtcpPacketFactory::eTYPE_SR, 5>;
template class CRtcpReportPacket<SRtcpRr, CRtcpPacketFactory::eTYPE_RR, 0>;

// ---- SDES ----

CRtcpPacketSdes::CRtcpPacketSdes(const SRtcpSdesInfo& rstInfo)
    : CRtcpPacketSingle(CRtcpPacketFactory::eTYPE_SDES, rstInfo.uNbChunk),
      m_stSdes{},
      m_bAllocated(false),
      m_uChunkCapacity(rstInfo.uNbChunk)
{
    m_pVoidPacket = &m_stSdes;
    const unsigned uChunks = rstInfo.uNbChunk;
    unsigned uItems = 0;
    unsigned uBytes = 0;
    for (unsigned c = 0; c < uChunks; ++c)
    {
        for (unsigned i = 0; i < rstInfo.m_puNbItemByChunk[c]; ++i)
        {
            uBytes += rstInfo.m_puSizeOfDataByItem[uItems + i];
        }
        uItems += rstInfo.m_puNbItemByChunk[c];
    }
    // One extra element each, so that empty packets still own valid arrays.
    m_puItemCapacity.reset(new (std::nothrow) uint8_t[uChunks + 1]());
    m_puDataCapacity.reset(new (std::nothrow) uint8_t[uItems + 1]());
    m_pChunks.reset(new (std::nothrow) SChunk[uChunks + 1]());
    m_pChunkPointers.reset(new (std::nothrow) SChunk*[uChunks + 1]());
    m_pItems.reset(new (std::nothrow) SItem[uItems + 1]());
    m_pItemPointers.reset(new (std::nothrow) SItem*[uItems + 1]());
    m_puData.reset(new (std::nothrow) uint8_t[uBytes + 1]());
    if (!m_puItemCapacity || !m_puDataCapacity || !m_pChunks || !m_pChunkPointers || !m_pItems || !m_pItemPointers ||
        !m_puData)
    {
        return;
    }
    unsigned uItem = 0;
    unsigned uOffset = 0;
    for (unsigned c = 0; c < uChunks; ++c)
    {
        SChunk& rstChunk = m_pChunks[c];
        m_pChunkPointers[c] = &rstChunk;
        m_puItemCapacity[c] = rstInfo.m_puNbItemByChunk[c];
        rstChunk.uNbItem = rstInfo.m_puNbItemByChunk[c];
        rstChunk.m_ppstSdesItem = &m_pItemPointers[uItem];
        for (unsigned i = 0; i < rstChunk.uNbItem; ++i, ++uItem)
        {
            SItem& rstItem = m_pItems[uItem];
            m_pItemPointers[uItem] = &rstItem;
            m_puDataCapacity[uItem] = rstInfo.m_puSizeOfDataByItem[uItem];
            rstItem.uLength = m_puDataCapacity[uItem];
            rstItem.m_puItemData = &m_puData[uOffset];
            uOffset += m_puDataCapacity[uItem];
        }
    }
    m_stSdes.uNbChunk = rstInfo.uNbChunk;
    m_stSdes.m_ppstSdesChunk = m_pChunkPointers.get();
    m_bAllocated = true;
}

QvResult CRtcpPacketSdes::ValidateSdesInfo(const SRtcpSdesInfo* pstInfo)
{
    if (pstInfo == nullptr || pstInfo->uNbChunk >= 32 ||
        (pstInfo->uNbChunk != 0 && (pstInfo->m_puNbItemByChunk == nullptr)))
    {
        return resFE_INVALID_ARGUMENT;
    }
    unsigned uItems = 0;
    for (unsigned c = 0; c < pstInfo->uNbChunk; ++c)
    {
        if (pstInfo->m_puNbItemByChunk[c] > uMAX_ITEMS_PER_CHUNK)
        {
            return resFE_INVALID_ARGUMENT;
        }
        uItems += pstInfo->m_puNbItemByChunk[c];
    }
    return uItems != 0 && pstInfo->m_puSizeOfDataByItem == nullptr ? resFE_INVALID_ARGUMENT : resS_OK;
}

QvResult CRtcpPacketSdes::GetSdesStructureInfo(const uint8_t* puPacket, SRtcpSdesInfo* pstInfo)
{
    const uint8_t* puBody = puPacket + 4;
    const unsigned uSize = LengthField(puPacket) * 4u;
    const unsigned uChunks = CountField(puPacket);
    unsigned uPosition = 0;
    unsigned uItemIndex = 0;
    for (unsigned c = 0; c < uChunks; ++c)
    {
        if (uSize - uPosition < 4)
        {
            return resFE_RTP_MALFORMED_PACKET;
        }
        uPosition += 4;
        unsigned uItems = 0;
        for (;;)
        {
            if (uPosition >= uSize)
            {
                return resFE_RTP_MALFORMED_PACKET;
            }
            if (puBody[uPosition] == 0)
            {
                uPosition = (uPosition + 1 + 3) & ~3u;
                if (uPosition > uSize)
                {
                    return resFE_RTP_MALFORMED_PACKET;
                }
                break;
            }
            if (uSize - uPosition < 2 || uSize - uPosition - 2 < puBody[uPosition + 1])
            {
                return resFE_RTP_MALFORMED_PACKET;
            }
            if (uItems < uMAX_ITEMS_PER_CHUNK)
            {
                pstInfo->m_puSizeOfDataByItem[uItemIndex++] = puBody[uPosition + 1];
                ++uItems;
            }
            uPosition += 2u + puBody[uPosition + 1];
        }
        pstInfo->m_puNbItemByChunk[c] = static_cast<uint8_t>(uItems);
    }
    if (uPosition != uSize)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    pstInfo->uNbChunk = static_cast<uint8_t>(uChunks);
    return resS_OK;
}

QvResult CRtcpPacketSdes::CreatePacket(void* pInfo, CRtcpPacket* pPacket, void** ppResult)
{
    if (ppResult == nullptr || pInfo == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    uint8_t auItemsByChunk[uMAX_CHUNKS + 1];
    uint8_t auSizes[(uMAX_CHUNKS + 1) * uMAX_ITEMS_PER_CHUNK];
    SRtcpSdesInfo stInfo{0, auItemsByChunk, auSizes};
    const QvResult res = ResolveInfo(pInfo, pPacket, &stInfo, &GetSdesStructureInfo, &ValidateSdesInfo);
    if (QV_FAILED(res))
    {
        return res;
    }
    return FinishCreation(new (std::nothrow) CRtcpPacketSdes(stInfo), pPacket, ppResult);
}

unsigned CRtcpPacketSdes::EffectiveItemCount(const SChunk& rstChunk)
{
    unsigned uCount = 0;
    while (uCount < rstChunk.uNbItem && rstChunk.m_ppstSdesItem[uCount]->uLength != 0)
    {
        ++uCount;
    }
    return uCount;
}

unsigned CRtcpPacketSdes::ComputeLength() const
{
    unsigned uBytes = 0;
    const unsigned uChunks = m_stSdes.uNbChunk < m_uChunkCapacity ? m_stSdes.uNbChunk : m_uChunkCapacity;
    for (unsigned c = 0; c < uChunks; ++c)
    {
        const SChunk& rstChunk = *m_stSdes.m_ppstSdesChunk[c];
        const unsigned uItems = rstChunk.uNbItem <= m_puItemCapacity[c] ? EffectiveItemCount(rstChunk) : 0;
        unsigned uChunkBytes = 4;
        for (unsigned i = 0; i < uItems; ++i)
        {
            uChunkBytes += rstChunk.m_ppstSdesItem[i]->uLength + 2u;
        }
        uChunkBytes += (3 - uChunkBytes % 4) + 1;
        uBytes += uChunkBytes;
    }
    return 1 + uBytes / 4;
}

QvResult CRtcpPacketSdes::Generate(uint8_t*& rpuCursor)
{
    if (m_stSdes.uNbChunk > m_uChunkCapacity)
    {
        return resFE_INVALID_ARGUMENT;
    }
    unsigned uItemBase = 0;
    for (unsigned c = 0; c < m_stSdes.uNbChunk; ++c)
    {
        const SChunk& rstChunk = *m_stSdes.m_ppstSdesChunk[c];
        if (rstChunk.uNbItem > m_puItemCapacity[c])
        {
            return resFE_INVALID_ARGUMENT;
        }
        for (unsigned i = 0; i < rstChunk.uNbItem; ++i)
        {
            if (rstChunk.m_ppstSdesItem[i]->uLength > m_puDataCapacity[uItemBase + i])
            {
                return resFE_INVALID_ARGUMENT;
            }
        }
        uItemBase += m_puItemCapacity[c];
    }
    SetCount(m_stSdes.uNbChunk);
    GenerateHeader(rpuCursor);
    for (unsigned c = 0; c < m_stSdes.uNbChunk; ++c)
    {
        SChunk& rstChunk = *m_stSdes.m_ppstSdesChunk[c];
        rstChunk.uNbItem = static_cast<uint8_t>(EffectiveItemCount(rstChunk));
        uint8_t* puChunkStart = rpuCursor;
        RtcpWrite32(rpuCursor, rstChunk.uSsrc);
        for (unsigned i = 0; i < rstChunk.uNbItem; ++i)
        {
            const SItem& rstItem = *rstChunk.m_ppstSdesItem[i];
            *rpuCursor++ = rstItem.uType;
            *rpuCursor++ = rstItem.uLength;
            memcpy(rpuCursor, rstItem.m_puItemData, rstItem.uLength);
            rpuCursor += rstItem.uLength;
        }
        // The null item, then zeros to the next 32-bit boundary.
        const unsigned uChunkBytes = static_cast<unsigned>(rpuCursor - puChunkStart);
        const unsigned uZeros = (3 - uChunkBytes % 4) + 1;
        memset(rpuCursor, 0, uZeros);
        rpuCursor += uZeros;
    }
    return resS_OK;
}

QvResult CRtcpPacketSdes::Parse(const uint8_t*& rpuCursor)
{
    const uint8_t* puBody = rpuCursor + 4;
    ParseHeader(rpuCursor);
    const unsigned uSize = GetBodySize();
    const unsigned uChunks = m_uFirstByte & 0x1F;
    if (uChunks > m_uChunkCapacity)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    unsigned uPosition = 0;
    unsigned uItemBase = 0;
    for (unsigned c = 0; c < uChunks; ++c)
    {
        SChunk& rstChunk = m_pChunks[c];
        if (uSize - uPosition < 4)
        {
            return resFE_RTP_MALFORMED_PACKET;
        }
        rstChunk.uSsrc = RtcpRead32(puBody + uPosition);
        uPosition += 4;
        unsigned uStored = 0;
        for (;;)
        {
            if (uPosition >= uSize)
            {
                return resFE_RTP_MALFORMED_PACKET;
            }
            if (puBody[uPosition] == 0)
            {
                uPosition = (uPosition + 1 + 3) & ~3u;
                if (uPosition > uSize)
                {
                    return resFE_RTP_MALFORMED_PACKET;
                }
                break;
            }
            if (uSize - uPosition < 2)
            {
                return resFE_RTP_MALFORMED_PACKET;
            }
            const unsigned uLength = puBody[uPosition + 1];
            if (uPosition + 2 + uLength >= uSize)
            {
                return resFE_RTP_MALFORMED_PACKET;
            }
            if (uStored < m_puItemCapacity[c] && uLength <= m_puDataCapacity[uItemBase + uStored])
            {
                SItem& rstItem = *rstChunk.m_ppstSdesItem[uStored];
                rstItem.uType = puBody[uPosition];
                rstItem.uLength = static_cast<uint8_t>(uLength);
                memcpy(rstItem.m_puItemData, puBody + uPosition + 2, uLength);
                ++uStored;
            }
            uPosition += 2 + uLength;
        }
        rstChunk.uNbItem = static_cast<uint8_t>(uStored);
        uItemBase += m_puItemCapacity[c];
    }
    m_stSdes.uNbChunk = static_cast<uint8_t>(uChunks);
    rpuCursor += uSize;
    return resS_OK;
}

QvResult CRtcpPacketSdes::InitializeCRtcpPacketSdes()
{
    return RegisterPacket(CRtcpPacketFactory::eTYPE_SDES, &CRtcpPacketSdes::CreatePacket);
}

QvResult CRtcpPacketSdes::FinalizeCRtcpPacketSdes()
{
    UnregisterPacket(CRtcpPacketFactory::eTYPE_SDES);
    return resS_OK;
}

// ---- BYE ----

CRtcpPacketBye::CRtcpPacketBye(const SRtcpByeInfo& rstInfo)
    : CRtcpPacketSingle(CRtcpPacketFactory::eTYPE_BYE, rstInfo.uNbSsrc),
      m_stBye{},
      m_bAllocated(false),
      m_stCapacity(rstInfo)
{
    m_pVoidPacket = &m_stBye;
    m_puSsrcs.reset(new (std::nothrow) uint32_t[rstInfo.uNbSsrc + 1u]());
    m_puReason.reset(new (std::nothrow) uint8_t[rstInfo.uReasonLength + 1u]());
    m_bAllocated = m_puSsrcs != nullptr && m_puReason != nullptr;
    m_stBye.uNbSsrc = rstInfo.uNbSsrc;
    m_stBye.uReasonLength = rstInfo.uReasonLength;
    m_stBye.m_puSsrc = m_puSsrcs.get();
    m_stBye.m_puData = rstInfo.uReasonLength != 0 ? m_puReason.get() : nullptr;
}

QvResult CRtcpPacketBye::ValidateByeInfo(const SRtcpByeInfo* pstInfo)
{
    return pstInfo != nullptr && pstInfo->uNbSsrc < 32 ? resS_OK : resFE_INVALID_ARGUMENT;
}

QvResult CRtcpPacketBye::GetByeStructureInfo(const uint8_t* puPacket, SRtcpByeInfo* pstInfo)
{
    const uint8_t* puBody = puPacket + 4;
    const unsigned uSize = LengthField(puPacket) * 4u;
    const unsigned uSources = CountField(puPacket);
    const unsigned uList = 4 * uSources;
    if (uSize < uList)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    unsigned uReason = 0;
    if (uSize > uList)
    {
        uReason = puBody[uList];
        const unsigned uPadding = 3 - uReason % 4;
        if (uSize != uList + 1 + uReason + uPadding)
        {
            return resFE_RTP_MALFORMED_PACKET;
        }
        for (unsigned i = 0; i < uPadding; ++i)
        {
            if (puBody[uList + 1 + uReason + i] != 0)
            {
                return resFE_RTP_MALFORMED_PACKET;
            }
        }
    }
    pstInfo->uNbSsrc = static_cast<uint8_t>(uSources);
    pstInfo->uReasonLength = static_cast<uint8_t>(uReason);
    return resS_OK;
}

QvResult CRtcpPacketBye::CreatePacket(void* pInfo, CRtcpPacket* pPacket, void** ppResult)
{
    if (ppResult == nullptr || pInfo == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    SRtcpByeInfo stInfo{};
    const QvResult res = ResolveInfo(pInfo, pPacket, &stInfo, &GetByeStructureInfo, &ValidateByeInfo);
    if (QV_FAILED(res))
    {
        return res;
    }
    return FinishCreation(new (std::nothrow) CRtcpPacketBye(stInfo), pPacket, ppResult);
}

unsigned CRtcpPacketBye::ComputeLength() const
{
    const unsigned uReason =
        m_stBye.uReasonLength == 0 ? 0u : m_stBye.uReasonLength + 1u + (3u - m_stBye.uReasonLength % 4u);
    return 1u + (4u * m_stBye.uNbSsrc + uReason) / 4u;
}

QvResult CRtcpPacketBye::Generate(uint8_t*& rpuCursor)
{
    if (m_stBye.uNbSsrc > m_stCapacity.uNbSsrc || m_stBye.uReasonLength > m_stCapacity.uReasonLength ||
        (m_stBye.uReasonLength != 0 && m_stBye.m_puData == nullptr) ||
        (m_stBye.uNbSsrc != 0 && m_stBye.m_puSsrc == nullptr))
    {
        return resFE_INVALID_ARGUMENT;
    }
    SetCount(m_stBye.uNbSsrc);
    GenerateHeader(rpuCursor);
    for (unsigned i = 0; i < m_stBye.uNbSsrc; ++i)
    {
        RtcpWrite32(rpuCursor, m_stBye.m_puSsrc[i]);
    }
    if (m_stBye.uReasonLength != 0)
    {
        *rpuCursor++ = m_stBye.uReasonLength;
        memcpy(rpuCursor, m_stBye.m_puData, m_stBye.uReasonLength);
        rpuCursor += m_stBye.uReasonLength;
        const unsigned uPadding = 3 - m_stBye.uReasonLength % 4;
        memset(rpuCursor, 0, uPadding);
        rpuCursor += uPadding;
    }
    return resS_OK;
}

QvResult CRtcpPacketBye::Parse(const uint8_t*& rpuCursor)
{
    ParseHeader(rpuCursor);
    const unsigned uSources = m_uFirstByte & 0x1F;
    if (uSources > m_stCapacity.uNbSsrc || GetBodySize() < 4 * uSources)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    for (unsigned i = 0; i < uSources; ++i)
    {
        m_puSsrcs[i] = RtcpRead32(rpuCursor);
        rpuCursor += 4;
    }
    m_stBye.uNbSsrc = static_cast<uint8_t>(uSources);
    m_stBye.uReasonLength = 0;
    if (GetBodySize() > 4 * uSources)
    {
        const unsigned uReason = *rpuCursor++;
        if (uReason > m_stCapacity.uReasonLength)
        {
            return resFE_RTP_MALFORMED_PACKET;
        }
        memcpy(m_puReason.get(), rpuCursor, uReason);
        rpuCursor += uReason + (3 - uReason % 4);
        m_stBye.uReasonLength = static_cast<uint8_t>(uReason);
    }
    return resS_OK;
}

QvResult CRtcpPacketBye::InitializeCRtcpPacketBye()
{
    return RegisterPacket(CRtcpPacketFactory::eTYPE_BYE, &CRtcpPacketBye::CreatePacket);
}

QvResult CRtcpPacketBye::FinalizeCRtcpPacketBye()
{
    UnregisterPacket(CRtcpPacketFactory::eTYPE_BYE);
    return resS_OK;
}

// ---- APP ----

CRtcpPacketApp::CRtcpPacketApp(const SRtcpAppInfo& rstInfo)
    : CRtcpPacketSingle(CRtcpPacketFactory::eTYPE_APP, rstInfo.uSubtype), m_stApp{}, m_stCapacity(rstInfo)
{
    m_pVoidPacket = &m_stApp;
    if (rstInfo.uDataLength != 0)
    {
        m_puData.reset(new (std::nothrow) uint8_t[rstInfo.uDataLength]());
    }
    m_stApp.uSubtype = rstInfo.uSubtype;
    m_stApp.uDataLength = rstInfo.uDataLength;
    m_stApp.m_puData = m_puData.get();
}

QvResult CRtcpPacketApp::ValidateAppInfo(const SRtcpAppInfo* pstInfo)
{
    return pstInfo != nullptr && pstInfo->uSubtype < 32 && pstInfo->uDataLength % 4 == 0 &&
                   pstInfo->uDataLength <= uMAX_DATA
               ? resS_OK
               : resFE_INVALID_ARGUMENT;
}

QvResult CRtcpPacketApp::GetAppStructureInfo(const uint8_t* puPacket, SRtcpAppInfo* pstInfo)
{
    // Unsigned: a length field below 2 wraps and is refused as well.
    const uint32_t uData = LengthField(puPacket) * 4u - 8u;
    if (uData > uMAX_DATA)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    pstInfo->uSubtype = static_cast<uint8_t>(CountField(puPacket));
    pstInfo->uDataLength = uData;
    return resS_OK;
}

QvResult CRtcpPacketApp::CreatePacket(void* pInfo, CRtcpPacket* pPacket, void** ppResult)
{
    if (ppResult == nullptr || pInfo == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    SRtcpAppInfo stInfo{};
    const QvResult res = ResolveInfo(pInfo, pPacket, &stInfo, &GetAppStructureInfo, &ValidateAppInfo);
    if (QV_FAILED(res))
    {
        return res;
    }
    return FinishCreation(new (std::nothrow) CRtcpPacketApp(stInfo), pPacket, ppResult);
}

unsigned CRtcpPacketApp::ComputeLength() const
{
    return 1u + (m_stApp.uDataLength + 8u) / 4u;
}

QvResult CRtcpPacketApp::Generate(uint8_t*& rpuCursor)
{
    if (m_stApp.uSubtype != m_stCapacity.uSubtype || m_stApp.uDataLength % 4 != 0 ||
        m_stApp.uDataLength > m_stCapacity.uDataLength || (m_stApp.uDataLength != 0 && m_stApp.m_puData == nullptr))
    {
        return resFE_INVALID_ARGUMENT;
    }
    SetCount(m_stApp.uSubtype);
    GenerateHeader(rpuCursor);
    RtcpWrite32(rpuCursor, m_stApp.uSsrc);
    memcpy(rpuCursor, m_stApp.auName, 4);
    rpuCursor += 4;
    if (m_stApp.uDataLength != 0)
    {
        memcpy(rpuCursor, m_stApp.m_puData, m_stApp.uDataLength);
        rpuCursor += m_stApp.uDataLength;
    }
    return resS_OK;
}

QvResult CRtcpPacketApp::Parse(const uint8_t*& rpuCursor)
{
    ParseHeader(rpuCursor);
    const uint32_t uData = GetBodySize() - 8u;
    if (GetBodySize() < 8 || uData > m_stCapacity.uDataLength)
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    m_stApp.uSubtype = m_uFirstByte & 0x1F;
    m_stApp.uSsrc = RtcpRead32(rpuCursor);
    memcpy(m_stApp.auName, rpuCursor + 4, 4);
    rpuCursor += 8;
    if (uData != 0)
    {
        memcpy(m_puData.get(), rpuCursor, uData);
        rpuCursor += uData;
    }
    m_stApp.uDataLength = uData;
    return resS_OK;
}

QvResult CRtcpPacketApp::InitializeCRtcpPacketApp()
{
    return RegisterPacket(CRtcpPacketFactory::eTYPE_APP, &CRtcpPacketApp::CreatePacket);
}

QvResult CRtcpPacketApp::FinalizeCRtcpPacketApp()
{
    UnregisterPacket(CRtcpPacketFactory::eTYPE_APP);
    return resS_OK;
}
