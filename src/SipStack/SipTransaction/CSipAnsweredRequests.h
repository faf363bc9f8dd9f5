// Requests answered over UDP with a final response (an INVITE's refused), kept after their
// transaction ended only as what answering a retransmission needs: the final response's bytes and
// where they went, found by transaction key and the request's identity, and what a merged copy of
// the request would share with it, until Timer J (an INVITE's ACK or Timer H) would have ended the
// transaction.
// Bounded overall and per source address: beyond either an answer is not kept, and its
// transaction keeps it. Not locked: the transaction manager calls it under its own lock.
#pragma once

#include <stdint.h>

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    // The response's first bytes, the request's identity and its merge identity share one buffer;
    // the response's last lines, when they are those of the answers before it (a 200 to OPTIONS
    // ends in the same capabilities every time), are shared with them: a flood keeps thousands of
    // these for Timer J.
    struct SAnswer
    {
        std::string strData;
        std::shared_ptr<const std::string> spTail;
        uint32_t uHead;
        uint32_t uIdentity;
        std::string Bytes() const
        {
            std::string str(strData, 0, uHead);
            if (spTail)
            {
                str += *spTail;
            }
            return str;
        }
        std::string_view Identity() const { return std::string_view(strData.data() + uHead, uIdentity); }
        std::string_view Merge() const
        {
            return std::string_view(strData.data() + uHead + uIdentity, strData.size() - uHead - uIdentity);
        }
        CSocketAddr peerAddr;
        CSocketAddr localAddr;
        ESipTransport eTransport;
        uint32_t uDestinationId;
        CSharedPtr<ISipTransactionStatistics> spStatistics;
    };

    CSipAnsweredRequests(unsigned int uMax, unsigned int uMaxPerSource);
    // For answers kept from now on. uMax 0 keeps none; uMaxPerSource 0 sets no share per source.
    void SetBounds(unsigned int uMax, unsigned int uMaxPerSource);

    // How a refusal of an INVITE is sent again until its ACK: first after uGapMs, the gap doubling
    // up to uMaxGapMs.
    struct SResend
    {
        unsigned int uGapMs;
        unsigned int uMaxGapMs;
    };
    // Keeps the answer to the request of that key, identity and merge identity (empty: none) from
    // rstrSource for uLifeMs; false when the total or its source's share is kept already. An INVITE's
    // refusal (pResend) takes the place of its source's oldest one then, or of the oldest refusal
    // still waiting for its ACK: a flood that never acknowledges fills only its own share.
    bool Add(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrMerge,
             const std::string& rstrSource, const CSipPacket& rResponse, ISipTransactionStatistics* pStatistics,
             uint64_t uNowMs, unsigned int uLifeMs, const SResend* pResend);
    // The refusals due to go again at uNowMs, but none to a source with uQuietLimit or more waiting
    // for their ACK (0: no limit): a flood that never acknowledges gets each once. Returns when the
    // next is due (0: none waits).
    uint64_t TakeDueResends(uint64_t uNowMs, unsigned int uQuietLimit,
                            std::vector<std::shared_ptr<const SAnswer>>& rvecDue);
    // The answer kept for a retransmission of the request of that key and identity, or null.
    std::shared_ptr<const SAnswer> Find(uint32_t uKey, const std::string& rstrIdentity) const;
    // The refusal of that key and identity was acknowledged: it is not sent again, and stays only
    // to absorb the ACK's and the INVITE's retransmissions. False when none is kept.
    bool Acknowledge(uint32_t uKey, const std::string& rstrIdentity);
    // True when an answered request shares rstrMerge but is not the request of rstrIdentity: the
    // request is a merged copy of it.
    bool IsMergedCopy(const std::string& rstrMerge, const std::string& rstrIdentity) const;
    // Forgets the answers expired at uNowMs; returns when the next one expires (0: none left).
    uint64_t Expire(uint64_t uNowMs);
    void Clear();
    size_t GetSize() const { return m_lstRecords.size(); }
    bool HasKey(uint32_t uKey) const { return m_mapByKey.count(uKey) != 0; }

    // A response as the bytes sent (and the identities after them), or null when it does not
    // serialize.
    static std::shared_ptr<SAnswer> Flatten(const CSipPacket& rResponse, const std::string& rstrIdentity,
                                            const std::string& rstrMerge, ISipTransactionStatistics* pStatistics);
    // A packet rebuilt from kept bytes, or null when they do not parse.
    using CPacket = CSharedPtr<CSipPacket, SRefReleasePolicy>;
    static CPacket Rebuild(const SAnswer& rAnswer);

private:
    struct SRecord;
    typedef std::list<SRecord>::iterator TRecordIt;
    struct SRecord
    {
        uint32_t uKey;
        // The key of its source's entry in m_mapPerSource, which lives as long as its records.
        const std::string* pstrSource;
        uint64_t uExpiresMs;
        std::shared_ptr<const SAnswer> spAnswer;
        // An INVITE's refusal: when it goes again next, and the gap after.
        bool bAwaitsAck;
        uint64_t uResendAtMs;
        SResend resend;
        // Its place among all the refusals waiting for their ACK, while it waits.
        std::list<TRecordIt>::iterator itAwaiting;
    };

    void Forget(TRecordIt it);
    void StopAwaiting(TRecordIt it);
    TRecordIt FindRecord(uint32_t uKey, const std::string& rstrIdentity);

    unsigned int m_uMax;
    unsigned int m_uMaxPerSource;
    // Oldest first: every answer lives as long, so this is also the order they expire in.
    std::list<SRecord> m_lstRecords;
    std::unordered_multimap<uint32_t, TRecordIt> m_mapByKey;
    // By the hash of the merge identity, compared with the record's own.
    std::unordered_multimap<size_t, TRecordIt> m_mapByMerge;
    std::unordered_map<std::string, unsigned int> m_mapPerSource;
    // Each source's refusals waiting for their ACK, oldest first.
    std::unordered_map<std::string, std::deque<TRecordIt>> m_mapAwaiting;
    // All of them, oldest first.
    std::list<TRecordIt> m_lstAwaiting;
};
