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

bool CSipAnsweredRequests::Add(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrSource,
                               const CSipPacket& rResponse, ISipTransactionStatistics* pStatistics,
                               uint64_t uExpiresMs)
{
    if (m_uMax == 0 || rstrIdentity.empty())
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
    while (m_lstRecords.size() >= m_uMax)
    {
        Forget(m_lstRecords.begin());
    }
    m_lstRecords.push_back(SRecord{uKey, rstrIdentity, rstrSource, uExpiresMs, std::move(spAnswer)});
    m_mapByKey.emplace(uKey, std::prev(m_lstRecords.end()));
    ++m_mapPerSource[rstrSource];
    return true;
}

std::shared_ptr<const CSipAnsweredRequests::SAnswer> CSipAnsweredRequests::Find(uint32_t uKey,
                                                                                  const std::string& rstrIdentity) const
{
    const auto range = m_mapByKey.equal_range(uKey);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second->strIdentity == rstrIdentity)
        {
            return it->second->spAnswer;
        }
    }
    return nullptr;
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
    auto itSource = m_mapPerSource.find(it->strSource);
    if (itSource != m_mapPerSource.end() && --itSource->second == 0)
    {
        m_mapPerSource.erase(itSource);
    }
    m_lstRecords.erase(it);
}

CSipPacket* CSipAnsweredRequests::Rebuild(const SAnswer& rAnswer)
{
    CSipPacket* pPacket = new (std::nothrow) CSipPacket();
    if (pPacket == nullptr)
    {
        return nullptr;
    }
    const char* pc = rAnswer.strBytes.data();
    const char* const pcEnd = pc + rAnswer.strBytes.size();
    if (pPacket->AppendHeaderBlock(pc, pcEnd) != resS_SIPPARSER_END_OF_HEADERS ||
        QV_FAILED(pPacket->CommitRawDataList(nullptr)) ||
        pPacket->GetStatusLine() == nullptr)
    {
        pPacket->Release();
        return nullptr;
    }
    if (pc < pcEnd)
    {
        const unsigned int uSize = static_cast<unsigned int>(pcEnd - pc);
        pPacket->SetPayload(new (std::nothrow)
                                CBlob(reinterpret_cast<const unsigned char*>(pc), uSize, uSize, nullptr));
    }
    pPacket->SetPeerAddr(rAnswer.peerAddr);
    pPacket->SetLocalAddr(rAnswer.localAddr);
    pPacket->SetTransport(rAnswer.eTransport);
    pPacket->SetDestinationId(rAnswer.uDestinationId);
    return pPacket;
}
