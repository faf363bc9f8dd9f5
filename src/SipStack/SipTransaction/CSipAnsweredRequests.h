// Requests answered over UDP with a final response (an INVITE's refused), kept after their
// transaction ended only as what answering a retransmission needs: the final response's bytes and
// where they went, found by transaction key and the request's identity, and what a merged copy of
// the request would share with it, until Timer J (an INVITE's ACK or Timer H) would have ended the
// transaction.
// Bounded overall and per source address, in number and in bytes: beyond either an answer is not
// kept, and its transaction keeps it. Each answer expires on its own timer (Timer J and Timer H
// may differ). Not locked: the transaction manager calls it under its own lock.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <list>
#include <map>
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

    CSipAnsweredRequests(unsigned int uMax, unsigned int uMaxPerSource, size_t uMaxBytes, size_t uMaxBytesPerSource);
    // For answers kept from now on. uMax 0 keeps none; uMaxPerSource 0 sets no share per source.
    void SetBounds(unsigned int uMax, unsigned int uMaxPerSource);
    // The same in bytes; 0 lifts a bound.
    void SetByteBounds(size_t uMaxBytes, size_t uMaxBytesPerSource);

    // How a refusal of an INVITE is sent again until its ACK: first after uGapMs, the gap doubling
    // up to uMaxGapMs. bWhole: the call reached the user (it rang), and its caller, which no longer
    // retransmits, hears the end on the whole schedule whatever its source's record.
    struct SResend
    {
        unsigned int uGapMs;
        unsigned int uMaxGapMs;
        bool bWhole;
    };
    // Keeps the answer to the request of that key, identity and merge identity (empty: none) from
    // rstrSource for uLifeMs; false when the total or its source's share is kept already. An INVITE's
    // refusal (pResend) takes the place of its own source's oldest ones still waiting for their ACK
    // then (never one on the whole schedule), never another source's: whatever others flood, a
    // caller's retransmission meets its own refusal, kept here or by its transaction. Beyond
    // uMAX_WHOLE_PER_SOURCE of a source on the whole schedule waiting for their ACK, the next
    // goes on the short one.
    bool Add(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrMerge,
             const std::string& rstrSource, const CSipPacket& rResponse, ISipTransactionStatistics* pStatistics,
             uint64_t uNowMs, unsigned int uLifeMs, const SResend* pResend);
    // Refusals of a source on the whole schedule waiting for their ACK, at most.
    static constexpr unsigned int uMAX_WHOLE_PER_SOURCE = 4;
    // Whether a source (its key, and its refusals waiting for their ACK) gets its refusals sent
    // again on the whole schedule rather than once.
    using FRepeats = std::function<bool(const std::string& rstrSource, size_t uAwaiting)>;
    // The refusals due to go again at uNowMs: none to a source with uQuietLimit or more waiting for
    // their ACK (0: no limit), and each once only to a source rfnRepeats turns down, but those on
    // the whole schedule (SResend::bWhole) all the same. Returns when the next is due (0: none
    // waits).
    uint64_t TakeDueResends(uint64_t uNowMs, unsigned int uQuietLimit, const FRepeats& rfnRepeats,
                            std::vector<std::shared_ptr<const SAnswer>>& rvecDue);
    // The answer kept for a retransmission of the request of that key and identity, or null.
    std::shared_ptr<const SAnswer> Find(uint32_t uKey, const std::string& rstrIdentity) const;
    // The refusal of that key and identity was acknowledged by an ACK with rstrToTag (lower case):
    // it is not sent again, and stays only to absorb the ACK's and the INVITE's retransmissions.
    // False when none is kept; rbOwnTag tells whether the ACK carried the refusal's own To tag.
    bool Acknowledge(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrToTag, bool& rbOwnTag);
    // True when an answered request shares rstrMerge but is not the request of rstrIdentity: the
    // request is a merged copy of it.
    bool IsMergedCopy(const std::string& rstrMerge, const std::string& rstrIdentity) const;
    // Forgets the answers expired at uNowMs; returns when the next one expires (0: none left).
    uint64_t Expire(uint64_t uNowMs);
    void Clear();
    size_t GetSize() const { return m_lstRecords.size(); }
    size_t GetBytes() const { return m_uBytes; }
    // What an answer costs its bounds: its bytes and the bookkeeping around them.
    static size_t Cost(const SAnswer& rAnswer);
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
        std::multimap<uint64_t, TRecordIt>::iterator itExpiry;
        std::shared_ptr<const SAnswer> spAnswer;
        size_t uCost;
        // An INVITE's refusal: when it goes again next, the gap after, and how often it went again;
        // the hash of its To tag (0: none), which only its caller's ACK carries.
        size_t uToTagHash;
        bool bAwaitsAck;
        uint64_t uResendAtMs;
        SResend resend;
        unsigned int uResent;
    };
    struct SSource
    {
        unsigned int uCount;
        size_t uBytes;
    };

    void Forget(TRecordIt it);
    bool Fits(const std::string& rstrSource, size_t uCost) const;
    void StopAwaiting(TRecordIt it);
    TRecordIt FindRecord(uint32_t uKey, const std::string& rstrIdentity);

    unsigned int m_uMax;
    unsigned int m_uMaxPerSource;
    size_t m_uMaxBytes;
    size_t m_uMaxBytesPerSource;
    size_t m_uBytes;
    // Oldest first.
    std::list<SRecord> m_lstRecords;
    // By when they expire.
    std::multimap<uint64_t, TRecordIt> m_mapByExpiry;
    std::unordered_multimap<uint32_t, TRecordIt> m_mapByKey;
    // By the hash of the merge identity, compared with the record's own.
    std::unordered_multimap<size_t, TRecordIt> m_mapByMerge;
    std::unordered_map<std::string, SSource> m_mapPerSource;
    // Each source's refusals waiting for their ACK, oldest first.
    std::unordered_map<std::string, std::deque<TRecordIt>> m_mapAwaiting;
};
