/*
 * Keeps flattened final responses in one list of records, with indexes by key, merge identity,
 * expiry, source and waiting for an ACK that all hold iterators into that list. Add flattens a
 * response, makes way if it may, and enters the record in the indexes; Forget is the counterpart
 * that takes it out of all of them and corrects the byte and source totals. TakeDueResends hands
 * out the refusals to send again until Acknowledge or expiry stops them. Times are passed in by
 * the caller, which drives Expire and TakeDueResends by the times they return.
 */
#include "SipStack/SipTransaction/CSipAnsweredRequests.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "SipStack/SipTransaction/CSipServerBounds.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"

namespace
{
constexpr uint64_t uQUIET_RECHECK_MS = 1000;
// Shorter common endings are not worth a shared buffer.
constexpr size_t uMIN_SHARED_TAIL = 128;

// 0 is reserved for "no tag", so a real tag whose hash happens to be 0 is moved to 1.
size_t TagHash(const std::string& rstrTag)
{
    return rstrTag.empty() ? 0 : std::max<size_t>(std::hash<std::string>()(rstrTag), 1);
}

// The last lines rBytes shares with the responses flattened before it, or null: the ending the
// last ones shared when rBytes has it too, else the one it has in common with the last response
// flattened. Flattening happens on several threads.
std::shared_ptr<const std::string> SharedTail(std::string_view strBytes)
{
    // wpTail is weak, so a shared ending is freed with the last answer that uses it. strLast is a
    // full copy of the response compared with next; it is replaced only when a response does not
    // end in the current shared ending.
    struct SLastTail
    {
        std::mutex mutex;
        std::weak_ptr<const std::string> wpTail;
        std::string strLast;
    };
    // Never destroyed: a transaction thread may flatten an answer after static objects went.
    alignas(SLastTail) static unsigned char s_auPlace[sizeof(SLastTail)];
    // The object is built in static storage by placement new, so no destructor is ever registered
    // for it. The initialisation of a local static runs once even when several threads arrive
    // together.
    static SLastTail* const s_pLast = new (s_auPlace) SLastTail();
    const std::lock_guard<std::mutex> lock(s_pLast->mutex);
    std::string& rstrLast = s_pLast->strLast;
    std::shared_ptr<const std::string> spTail = s_pLast->wpTail.lock();
    // The ending must be strictly shorter than the response, so that some bytes are left for the
    // answer's own head.
    if (spTail && spTail->size() < strBytes.size() &&
        strBytes.compare(strBytes.size() - spTail->size(), std::string_view::npos, *spTail) == 0)
    {
        return spTail;
    }
    // Counts equal bytes from the end backwards, then shortens the match until a CRLF stands right
    // before it. For "A\r\nB: 1\r\n\r\n" and "X\r\nB: 1\r\n\r\n" the match is 10 bytes, shortened
    // to the 8 of "B: 1\r\n\r\n", which is then still below uMIN_SHARED_TAIL.
    size_t uCommon = 0;
    const size_t uMax = std::min(strBytes.size(), rstrLast.size());
    while (uCommon < uMax && strBytes[strBytes.size() - 1 - uCommon] == rstrLast[rstrLast.size() - 1 - uCommon])
    {
        ++uCommon;
    }
    // Whole lines only, and never the start line.
    while (uCommon > 0 && (uCommon + 2 > strBytes.size() || strBytes[strBytes.size() - uCommon - 2] != '\r' ||
                           strBytes[strBytes.size() - uCommon - 1] != '\n'))
    {
        --uCommon;
    }
    // Remembered even when nothing is shared this time, so that the next response has something to
    // compare with. The response that was remembered before keeps its ending in its own buffer;
    // sharing starts with the one that matched it.
    rstrLast.assign(strBytes);
    if (uCommon < uMIN_SHARED_TAIL || uCommon >= strBytes.size())
    {
        return nullptr;
    }
    spTail = std::make_shared<const std::string>(strBytes.substr(strBytes.size() - uCommon));
    s_pLast->wpTail = spTail;
    return spTail;
}
}  // namespace

CSipAnsweredRequests::CSipAnsweredRequests(unsigned int uMax, unsigned int uMaxPerSource, size_t uMaxBytes,
                                           size_t uMaxBytesPerSource)
    : m_uMax(uMax),
      m_uMaxPerSource(uMaxPerSource),
      m_uMaxBytes(uMaxBytes),
      m_uMaxBytesPerSource(uMaxBytesPerSource),
      m_uBytes(0)
{
}

void CSipAnsweredRequests::SetBounds(unsigned int uMax, unsigned int uMaxPerSource)
{
    // Records already kept stay when a bound is lowered; Fits then turns new ones down until
    // enough have gone.
    m_uMax = uMax;
    m_uMaxPerSource = uMaxPerSource;
}

void CSipAnsweredRequests::SetByteBounds(size_t uMaxBytes, size_t uMaxBytesPerSource)
{
    m_uMaxBytes = uMaxBytes;
    m_uMaxBytesPerSource = uMaxBytesPerSource;
}

size_t CSipAnsweredRequests::Cost(const SAnswer& rAnswer)
{
    // The record, its answer and their entries in the indexes, roughly.
    constexpr size_t uBOOKKEEPING = sizeof(SRecord) + sizeof(SAnswer) + 192;
    // Charges the capacity, the memory really held, rather than the length. The ending in spTail
    // is not in the sum, as several answers may hold the same one.
    return rAnswer.strData.capacity() + uBOOKKEEPING;
}

// Tells whether one more record of uCost bytes stays within the total and the source's share.
// Counts must be below their bound, while bytes may reach it: with 9000 of 10000 bytes used, a
// cost of 1000 fits and 1001 does not.
bool CSipAnsweredRequests::Fits(const std::string& rstrSource, size_t uCost) const
{
    if (m_lstRecords.size() >= m_uMax || (m_uMaxBytes != 0 && m_uBytes + uCost > m_uMaxBytes))
    {
        return false;
    }
    const auto it = m_mapPerSource.find(rstrSource);
    // A source without an entry has nothing kept, so only the new answer's own cost is held
    // against its share.
    if (it == m_mapPerSource.end())
    {
        return m_uMaxBytesPerSource == 0 || uCost <= m_uMaxBytesPerSource;
    }
    return (m_uMaxPerSource == 0 || it->second.uCount < m_uMaxPerSource) &&
           (m_uMaxBytesPerSource == 0 || it->second.uBytes + uCost <= m_uMaxBytesPerSource);
}

bool CSipAnsweredRequests::Add(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrMerge,
                               const std::string& rstrSource, const CSipPacket& rResponse,
                               ISipTransactionStatistics* pStatistics, uint64_t uNowMs, unsigned int uLifeMs,
                               const SResend* pResend)
{
    // An answer without pResend can never displace another, so it is turned down here before the
    // work of serializing it. A refusal goes on, since it may make way for itself below.
    if (m_uMax == 0 || rstrIdentity.empty() || (pResend == nullptr && !Fits(rstrSource, 0)))
    {
        return false;
    }
    std::shared_ptr<SAnswer> spAnswer = Flatten(rResponse, rstrIdentity, rstrMerge, pStatistics);
    if (!spAnswer)
    {
        return false;
    }
    const size_t uCost = Cost(*spAnswer);
    // The source's waiting list is looked up anew in each round, because Forget erases it together
    // with its last entry. Each round removes one record, so the loop ends when the answer fits or
    // nothing may be displaced.
    while (!Fits(rstrSource, uCost))
    {
        // Forgetting another request's answer would hand its late retransmission up as new, and
        // another source's refusal its caller's: an INVITE refused again costs its own source
        // another refusal only. A call that rang keeps its own: the calls that may ring bound them.
        const auto itAwaiting = pResend != nullptr ? m_mapAwaiting.find(rstrSource) : m_mapAwaiting.end();
        if (itAwaiting == m_mapAwaiting.end())
        {
            return false;
        }
        const std::deque<TRecordIt>& rdeq = itAwaiting->second;
        const auto itOldest =
            std::find_if(rdeq.begin(), rdeq.end(), [](const TRecordIt& it) { return !it->resend.bWhole; });
        if (itOldest == rdeq.end())
        {
            return false;
        }
        Forget(*itOldest);
    }
    // Making way above may have forgotten the source's entry.
    auto itSource = m_mapPerSource.emplace(rstrSource, SSource{0, 0}).first;
    SResend resend = pResend != nullptr ? *pResend : SResend{0, 0, false};
    if (resend.bWhole)
    {
        // More calls that rang than a phone rings at once, none acknowledged: a source forged by
        // someone who cancels what he sends gets the short schedule for the rest.
        const auto itAwaiting = m_mapAwaiting.find(rstrSource);
        // The count is taken before the new record joins the list: with three whole ones waiting
        // the new one is the fourth and stays whole, with four it is put on the short schedule.
        // Only the flag changes, the gaps stay as given.
        resend.bWhole = itAwaiting == m_mapAwaiting.end() ||
                        static_cast<size_t>(std::count_if(itAwaiting->second.begin(), itAwaiting->second.end(),
                                                          [](const TRecordIt& it) { return it->resend.bWhole; })) <
                            uMAX_WHOLE_PER_SOURCE;
    }
    const size_t uToTagHash = pResend != nullptr ? TagHash(CSipServerBounds::ToTag(rResponse)) : 0;
    // The record points to the key inside m_mapPerSource instead of copying the source. Rehashing
    // an unordered_map does not move its elements, so the pointer holds until Forget erases the
    // entry with the source's last record.
    m_lstRecords.push_back(SRecord{uKey,
                                   &itSource->first,
                                   {},
                                   std::move(spAnswer),
                                   uCost,
                                   uToTagHash,
                                   pResend != nullptr,
                                   uNowMs + resend.uGapMs,
                                   resend,
                                   0});
    ++itSource->second.uCount;
    itSource->second.uBytes += uCost;
    m_uBytes += uCost;
    // List iterators stay valid while other records come and go, which is what lets the indexes
    // store them.
    const TRecordIt itNew = std::prev(m_lstRecords.end());
    itNew->itExpiry = m_mapByExpiry.emplace(uNowMs + uLifeMs, itNew);
    m_mapByKey.emplace(uKey, itNew);
    // Requests without a merge identity stay out of this index, and Forget skips it for them in
    // the same way.
    if (!rstrMerge.empty())
    {
        m_mapByMerge.emplace(std::hash<std::string_view>()(rstrMerge), itNew);
    }
    if (pResend != nullptr)
    {
        m_mapAwaiting[rstrSource].push_back(itNew);
    }
    return true;
}

uint64_t CSipAnsweredRequests::TakeDueResends(uint64_t uNowMs, unsigned int uQuietLimit, const FRepeats& rfnRepeats,
                                              std::vector<std::shared_ptr<const SAnswer>>& rvecDue)
{
    uint64_t uNextMs = 0;
    // Keeps the earliest of the times given to it; 0 stands for "none yet" and must not win the
    // minimum.
    const auto next = [&uNextMs](uint64_t uAtMs) { uNextMs = uNextMs == 0 ? uAtMs : std::min(uNextMs, uAtMs); };
    for (auto& rEntry : m_mapAwaiting)
    {
        // A source that fills its share with refusals it never acknowledges is skipped, and looked
        // at again a second later.
        const bool bQuiet = uQuietLimit != 0 && rEntry.second.size() >= uQuietLimit;
        if (bQuiet)
        {
            next(uNowMs + uQUIET_RECHECK_MS);
        }
        // A refusal goes to an address the request may have forged: beyond once, only to a source
        // that acknowledges, so that a flood gets at most two datagrams for each it sends. The
        // final response of a call that rang is its caller's only news of the end: it goes on.
        const bool bRepeats = !bQuiet && (rfnRepeats == nullptr || rfnRepeats(rEntry.first, rEntry.second.size()));
        for (const TRecordIt& it : rEntry.second)
        {
            SRecord& rRecord = *it;
            const bool bWhole = rRecord.resend.bWhole;
            // Passes over a refusal on the short schedule when its source is quiet, or when it has
            // gone again once and the source earns no repeats. Since this is decided on every
            // call, such a refusal resumes when its source is accepted later.
            if (!bWhole && (bQuiet || (rRecord.uResent != 0 && !bRepeats)))
            {
                continue;
            }
            if (rRecord.uResendAtMs <= uNowMs)
            {
                rvecDue.push_back(rRecord.spAnswer);
                ++rRecord.uResent;
                // The gap doubles up to its maximum, counted from now and not from the time it was
                // due. With a gap of 500 and a maximum of 4000, a refusal added at 0 and served on
                // time goes again at 500, 1500, 3500, 7500 and 11500. The minimum of 1 keeps a
                // zero gap from being due again at the same instant.
                rRecord.resend.uGapMs = std::min(2 * rRecord.resend.uGapMs, rRecord.resend.uMaxGapMs);
                rRecord.uResendAtMs = uNowMs + std::max(rRecord.resend.uGapMs, 1u);
                // This was its only repeat, so it must not ask for another wake-up.
                if (!bWhole && !bRepeats)
                {
                    continue;
                }
            }
            next(rRecord.uResendAtMs);
        }
    }
    return uNextMs;
}

// Several requests may have the same 32-bit key, so the identity decides; the end of the list
// means none was found.
CSipAnsweredRequests::TRecordIt CSipAnsweredRequests::FindRecord(uint32_t uKey, const std::string& rstrIdentity)
{
    const auto range = m_mapByKey.equal_range(uKey);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second->spAnswer->Identity() == rstrIdentity)
        {
            return it->second;
        }
    }
    return m_lstRecords.end();
}

std::shared_ptr<const CSipAnsweredRequests::SAnswer> CSipAnsweredRequests::Find(uint32_t uKey,
                                                                                const std::string& rstrIdentity) const
{
    // The cast is only there because FindRecord returns an iterator that can modify; nothing is
    // changed here.
    const auto it = const_cast<CSipAnsweredRequests*>(this)->FindRecord(uKey, rstrIdentity);
    return it != m_lstRecords.end() ? it->spAnswer : nullptr;
}

bool CSipAnsweredRequests::Acknowledge(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrToTag,
                                       bool& rbOwnTag)
{
    rbOwnTag = false;
    const auto it = FindRecord(uKey, rstrIdentity);
    if (it == m_lstRecords.end())
    {
        return false;
    }
    // A refusal without a To tag has hash 0 and is excluded first, so an ACK without a tag does
    // not count as carrying the refusal's own.
    rbOwnTag = it->uToTagHash != 0 && TagHash(rstrToTag) == it->uToTagHash;
    // Only the sending stops. The record still counts against the bounds until it expires or is
    // cleared, and a repeated ACK finds it again and returns true.
    StopAwaiting(it);
    return true;
}

bool CSipAnsweredRequests::IsMergedCopy(const std::string& rstrMerge, const std::string& rstrIdentity) const
{
    if (rstrMerge.empty())
    {
        return false;
    }
    const auto range = m_mapByMerge.equal_range(std::hash<std::string_view>()(rstrMerge));
    for (auto it = range.first; it != range.second; ++it)
    {
        const SAnswer& rAnswer = *it->second->spAnswer;
        // The hash only preselects, so the merge identity itself is compared. An equal identity
        // means a plain retransmission of the same request, not a merged copy.
        if (rAnswer.Merge() == rstrMerge && rAnswer.Identity() != rstrIdentity)
        {
            return true;
        }
    }
    return false;
}

uint64_t CSipAnsweredRequests::Expire(uint64_t uNowMs)
{
    // The index is ordered by time, so the expired records are at its front; one that expires
    // exactly at uNowMs goes as well.
    while (!m_mapByExpiry.empty() && m_mapByExpiry.begin()->first <= uNowMs)
    {
        Forget(m_mapByExpiry.begin()->second);
    }
    return m_mapByExpiry.empty() ? 0 : m_mapByExpiry.begin()->first;
}

void CSipAnsweredRequests::Clear()
{
    // The indexes hold iterators into the list, so they are emptied along with it.
    m_mapByKey.clear();
    m_mapByMerge.clear();
    m_mapPerSource.clear();
    m_mapAwaiting.clear();
    m_mapByExpiry.clear();
    m_lstRecords.clear();
    m_uBytes = 0;
}

void CSipAnsweredRequests::StopAwaiting(TRecordIt it)
{
    // Needs the source's entry in m_mapPerSource to be alive, as pstrSource points to its key. A
    // record not waiting for an ACK skips the lookup, which makes a second call harmless.
    const auto itAwaiting = it->bAwaitsAck ? m_mapAwaiting.find(*it->pstrSource) : m_mapAwaiting.end();
    it->bAwaitsAck = false;
    if (itAwaiting == m_mapAwaiting.end())
    {
        return;
    }
    std::deque<TRecordIt>& rdeq = itAwaiting->second;
    // Mostly the oldest: they expire in order.
    const auto itEntry = std::find(rdeq.begin(), rdeq.end(), it);
    if (itEntry != rdeq.end())
    {
        rdeq.erase(itEntry);
    }
    // Empty lists are removed, so TakeDueResends visits only sources with a refusal waiting and
    // Add can take a missing list for none.
    if (rdeq.empty())
    {
        m_mapAwaiting.erase(itAwaiting);
    }
}

// Takes a record out of every index before the record itself. StopAwaiting must come before the
// source's entry is erased, because it reads the source through pstrSource, and the list entry
// goes last because the steps before it read from it.
void CSipAnsweredRequests::Forget(TRecordIt it)
{
    const auto range = m_mapByKey.equal_range(it->uKey);
    for (auto itKey = range.first; itKey != range.second; ++itKey)
    {
        // Other records may share the key, so the entry is recognised by its iterator and only
        // that one is erased.
        if (itKey->second == it)
        {
            m_mapByKey.erase(itKey);
            break;
        }
    }
    const std::string_view strMerge = it->spAnswer->Merge();
    const auto rangeMerge = strMerge.empty() ? std::make_pair(m_mapByMerge.end(), m_mapByMerge.end())
                                             : m_mapByMerge.equal_range(std::hash<std::string_view>()(strMerge));
    for (auto itMerge = rangeMerge.first; itMerge != rangeMerge.second; ++itMerge)
    {
        if (itMerge->second == it)
        {
            m_mapByMerge.erase(itMerge);
            break;
        }
    }
    StopAwaiting(it);
    m_mapByExpiry.erase(it->itExpiry);
    m_uBytes -= it->uCost;
    auto itSource = m_mapPerSource.find(*it->pstrSource);
    if (itSource != m_mapPerSource.end())
    {
        itSource->second.uBytes -= it->uCost;
        // Erasing the entry ends the string that pstrSource points to; with the count at 0 no
        // other record refers to it.
        if (--itSource->second.uCount == 0)
        {
            m_mapPerSource.erase(itSource);
        }
    }
    m_lstRecords.erase(it);
}

std::shared_ptr<CSipAnsweredRequests::SAnswer> CSipAnsweredRequests::Flatten(const CSipPacket& rResponse,
                                                                             const std::string& rstrIdentity,
                                                                             const std::string& rstrMerge,
                                                                             ISipTransactionStatistics* pStatistics)
{
    CBlob blob;
    rResponse.Serialize(blob);
    if (blob.GetSize() == 0)
    {
        return nullptr;
    }
    auto spAnswer = std::make_shared<SAnswer>();
    const std::string_view strBytes(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    spAnswer->spTail = SharedTail(strBytes);
    // Without a shared ending the head is the whole response. For 600 bytes with 400 shared, an
    // identity of 50 and a merge identity of 30, uHead is 200 and strData holds 280 bytes: the
    // identity at 200 to 249, the merge identity at 250 to 279.
    const size_t uHead = strBytes.size() - (spAnswer->spTail ? spAnswer->spTail->size() : 0);
    std::string& rstrData = spAnswer->strData;
    // Reserving the full length first spares the appends from growing the buffer, whose capacity
    // is what Cost charges.
    rstrData.reserve(uHead + rstrIdentity.size() + rstrMerge.size());
    rstrData.assign(strBytes.substr(0, uHead));
    rstrData.append(rstrIdentity).append(rstrMerge);
    spAnswer->uHead = static_cast<uint32_t>(uHead);
    spAnswer->uIdentity = static_cast<uint32_t>(rstrIdentity.size());
    spAnswer->peerAddr = rResponse.GetPeerAddr();
    spAnswer->localAddr = rResponse.GetLocalAddr();
    spAnswer->eTransport = rResponse.GetTransport();
    spAnswer->uDestinationId = rResponse.GetDestinationId();
    spAnswer->spStatistics.Reset(pStatistics);
    return spAnswer;
}

CSipAnsweredRequests::CPacket CSipAnsweredRequests::Rebuild(const SAnswer& rAnswer)
{
    const auto spPacket = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket());
    if (!spPacket)
    {
        return CPacket();
    }
    const std::string strBytes = rAnswer.Bytes();
    const char* pc = strBytes.data();
    const char* const pcEnd = pc + strBytes.size();
    // The kept bytes must parse as a complete header block and have a status line; a request would
    // be refused here.
    if (spPacket->AppendHeaderBlock(pc, pcEnd) != resS_SIPPARSER_END_OF_HEADERS ||
        QV_FAILED(spPacket->CommitRawDataList(nullptr)) || spPacket->GetStatusLine() == nullptr)
    {
        return CPacket();
    }
    // Whatever follows the header block is the body; a response without one gets no payload.
    if (pc < pcEnd)
    {
        const unsigned int uSize = static_cast<unsigned int>(pcEnd - pc);
        spPacket->SetPayload(new (std::nothrow)
                                 CBlob(reinterpret_cast<const unsigned char*>(pc), uSize, uSize, nullptr));
    }
    // Addresses, transport and destination are not part of the bytes, so they are restored from
    // the answer for the packet to go where the first one went.
    spPacket->SetPeerAddr(rAnswer.peerAddr);
    spPacket->SetLocalAddr(rAnswer.localAddr);
    spPacket->SetTransport(rAnswer.eTransport);
    spPacket->SetDestinationId(rAnswer.uDestinationId);
    return spPacket;
}
