#include "SipStack/SipTransaction/CSipAnsweredRequests.h"

#include <new>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"

CSipAnsweredRequests::CSipAnsweredRequests(unsigned int uMax, unsigned int uMaxPerSource)
    : m_uMax(uMax), m_uMaxPerSource(uMaxPerSource)
{
}

void CSipAnsweredRequests::SetBounds(unsigned int uMax, unsigned int uMaxPerSource)
{
    m_uMax = uMax;
    m_uMaxPerSource = uMaxPerSource;
}

bool CSipAnsweredRequests::Add(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrMerge,
                               const std::string& rstrSource, const CSipPacket& rResponse,
                               ISipTransactionStatistics* pStatistics, uint64_t uExpiresMs)
{
    // Beyond the total the transaction keeps its own answer: forgetting an older one instead would
    // hand its late retransmission up as a new request.
    if (m_uMax == 0 || rstrIdentity.empty() || m_lstRecords.size() >= m_uMax)
    {
        return false;
    }
    auto itSource = m_mapPerSource.find(rstrSource);
    if (m_uMaxPerSource != 0 && itSource != m_mapPerSource.end() && itSource->second >= m_uMaxPerSource)
    {
        return false;
    }
    auto spAnswer = std::make_shared<SAnswer>();
    CBlob blob;
    rResponse.Serialize(blob);
    if (blob.GetSize() == 0)
    {
        return false;
    }
    spAnswer->strBytes.assign(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    spAnswer->peerAddr = rResponse.GetPeerAddr();
    spAnswer->localAddr = rResponse.GetLocalAddr();
    spAnswer->eTransport = rResponse.GetTransport();
    spAnswer->uDestinationId = rResponse.GetDestinationId();
    spAnswer->spStatistics.Reset(pStatistics);
    m_lstRecords.push_back(SRecord{uKey, rstrIdentity, rstrMerge, rstrSource, uExpiresMs, std::move(spAnswer)});
    m_mapByKey.emplace(uKey, std::prev(m_lstRecords.end()));
    if (!rstrMerge.empty())
    {
        m_mapByMerge.emplace(rstrMerge, std::prev(m_lstRecords.end()));
    }
    ++m_mapPerSource[rstrSource];
    return true;
}

CSipAnsweredRequests::TRecordIt CSipAnsweredRequests::FindRecord(uint32_t uKey, const std::string& rstrIdentity)
{
    const auto range = m_mapByKey.equal_range(uKey);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second->strIdentity == rstrIdentity)
        {
            return it->second;
        }
    }
    return m_lstRecords.end();
}

std::shared_ptr<const CSipAnsweredRequests::SAnswer> CSipAnsweredRequests::Find(uint32_t uKey,
                                                                                const std::string& rstrIdentity) const
{
    const auto it = const_cast<CSipAnsweredRequests*>(this)->FindRecord(uKey, rstrIdentity);
    return it != m_lstRecords.end() ? it->spAnswer : nullptr;
}

bool CSipAnsweredRequests::Remove(uint32_t uKey, const std::string& rstrIdentity)
{
    const auto it = FindRecord(uKey, rstrIdentity);
    if (it == m_lstRecords.end())
    {
        return false;
    }
    Forget(it);
    return true;
}

bool CSipAnsweredRequests::IsMergedCopy(const std::string& rstrMerge, const std::string& rstrIdentity) const
{
    if (rstrMerge.empty())
    {
        return false;
    }
    const auto range = m_mapByMerge.equal_range(rstrMerge);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second->strIdentity != rstrIdentity)
        {
            return true;
        }
    }
    return false;
}

uint64_t CSipAnsweredRequests::Expire(uint64_t uNowMs)
{
    while (!m_lstRecords.empty() && m_lstRecords.front().uExpiresMs <= uNowMs)
    {
        Forget(m_lstRecords.begin());
    }
    return m_lstRecords.empty() ? 0 : m_lstRecords.front().uExpiresMs;
}

void CSipAnsweredRequests::Clear()
{
    m_mapByKey.clear();
    m_mapByMerge.clear();
    m_mapPerSource.clear();
    m_lstRecords.clear();
}

void CSipAnsweredRequests::Forget(TRecordIt it)
{
    const auto range = m_mapByKey.equal_range(it->uKey);
    for (auto itKey = range.first; itKey != range.second; ++itKey)
    {
        if (itKey->second == it)
        {
            m_mapByKey.erase(itKey);
            break;
        }
    }
    const auto rangeMerge = it->strMerge.empty() ? std::make_pair(m_mapByMerge.end(), m_mapByMerge.end())
                                                 : m_mapByMerge.equal_range(it->strMerge);
    for (auto itMerge = rangeMerge.first; itMerge != rangeMerge.second; ++itMerge)
    {
        if (itMerge->second == it)
        {
            m_mapByMerge.erase(itMerge);
            break;
        }
    }
    auto itSource = m_mapPerSource.find(it->strSource);
    if (itSource != m_mapPerSource.end() && --itSource->second == 0)
    {
        m_mapPerSource.erase(itSource);
    }
    m_lstRecords.erase(it);
}

CSipAnsweredRequests::CPacket CSipAnsweredRequests::Rebuild(const SAnswer& rAnswer)
{
    const auto spPacket = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket());
    if (!spPacket)
    {
        return CPacket();
    }
    const char* pc = rAnswer.strBytes.data();
    const char* const pcEnd = pc + rAnswer.strBytes.size();
    if (spPacket->AppendHeaderBlock(pc, pcEnd) != resS_SIPPARSER_END_OF_HEADERS ||
        QV_FAILED(spPacket->CommitRawDataList(nullptr)) || spPacket->GetStatusLine() == nullptr)
    {
        return CPacket();
    }
    if (pc < pcEnd)
    {
        const unsigned int uSize = static_cast<unsigned int>(pcEnd - pc);
        spPacket->SetPayload(new (std::nothrow)
                                 CBlob(reinterpret_cast<const unsigned char*>(pc), uSize, uSize, nullptr));
    }
    spPacket->SetPeerAddr(rAnswer.peerAddr);
    spPacket->SetLocalAddr(rAnswer.localAddr);
    spPacket->SetTransport(rAnswer.eTransport);
    spPacket->SetDestinationId(rAnswer.uDestinationId);
    return spPacket;
}
