// Requests answered over UDP with a final response (an INVITE's refused), kept after their
// transaction ended only as what answering a retransmission needs: the final response's bytes and
// where they went, found by transaction key and the request's identity, and what a merged copy of
// the request would share with it, until Timer J (an INVITE's ACK or Timer H) would have ended the
// transaction.
// Bounded overall and per source address: beyond either an answer is not kept, and its
// transaction keeps it. Not locked: the transaction manager calls it under its own lock.
#pragma once

#include <stdint.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipTransportTools.h"

class CSipPacket;
class ISipTransactionStatistics;

class CSipAnsweredRequests
{
public:
    // A final response as sent, to be sent again, and the statistics its transaction reported to.
    struct SAnswer
    {
        std::string strBytes;
        CSocketAddr peerAddr;
        CSocketAddr localAddr;
        ESipTransport eTransport;
        uint32_t uDestinationId;
        CSharedPtr<ISipTransactionStatistics> spStatistics;
    };

    CSipAnsweredRequests(unsigned int uMax, unsigned int uMaxPerSource);
    // For answers kept from now on. uMax 0 keeps none; uMaxPerSource 0 sets no share per source.
    void SetBounds(unsigned int uMax, unsigned int uMaxPerSource);

    // Keeps the answer to the request of that key, identity and merge identity (empty: none) from
    // rstrSource until uExpiresMs; false when the total or its source's share is kept already.
    bool Add(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrMerge,
             const std::string& rstrSource, const CSipPacket& rResponse, ISipTransactionStatistics* pStatistics,
             uint64_t uExpiresMs);
    // The answer kept for a retransmission of the request of that key and identity, or null.
    std::shared_ptr<const SAnswer> Find(uint32_t uKey, const std::string& rstrIdentity) const;
    // Forgets the answer of that key and identity (its request was acknowledged); false when none.
    bool Remove(uint32_t uKey, const std::string& rstrIdentity);
    // True when an answered request shares rstrMerge but is not the request of rstrIdentity: the
    // request is a merged copy of it.
    bool IsMergedCopy(const std::string& rstrMerge, const std::string& rstrIdentity) const;
    // Forgets the answers expired at uNowMs; returns when the next one expires (0: none left).
    uint64_t Expire(uint64_t uNowMs);
    void Clear();
    size_t GetSize() const { return m_lstRecords.size(); }
    bool HasKey(uint32_t uKey) const { return m_mapByKey.count(uKey) != 0; }

    // A packet rebuilt from kept bytes, or null when they do not parse.
    using CPacket = CSharedPtr<CSipPacket, SRefReleasePolicy>;
    static CPacket Rebuild(const SAnswer& rAnswer);

private:
    struct SRecord
    {
        uint32_t uKey;
        std::string strIdentity;
        std::string strMerge;
        std::string strSource;
        uint64_t uExpiresMs;
        std::shared_ptr<const SAnswer> spAnswer;
    };
    typedef std::list<SRecord>::iterator TRecordIt;

    void Forget(TRecordIt it);
    TRecordIt FindRecord(uint32_t uKey, const std::string& rstrIdentity);

    unsigned int m_uMax;
    unsigned int m_uMaxPerSource;
    // Oldest first: every answer lives as long, so this is also the order they expire in.
    std::list<SRecord> m_lstRecords;
    std::unordered_multimap<uint32_t, TRecordIt> m_mapByKey;
    std::unordered_multimap<std::string, TRecordIt> m_mapByMerge;
    std::unordered_map<std::string, unsigned int> m_mapPerSource;
};
