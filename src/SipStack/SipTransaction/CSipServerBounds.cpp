/*
 * Decides whether a received request may be taken on, weighing the count and bytes of live
 * requests against an overall bound and one per source address. Admit judges by the loads that
 * Count keeps, so the caller must report each addition and its removal with the same source,
 * dialog key and size. Requests in a dialog recorded by NoteDialog, and those from sources
 * recorded by NoteTrustedSource, may pass the overall bound up to a ceiling. Times are
 * milliseconds handed in by the caller and must come from one clock that does not run back.
 */
#include "SipStack/SipTransaction/CSipServerBounds.h"

#include <algorithm>
#include <cctype>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"

namespace
{
// The tag of the packet's first header of that type, in lower case; empty when it has none.
std::string LowerTag(const CSipPacket& rPacket, ESipHeaderType eType)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, 1);
    const CToken* ptokTag = pHeader != nullptr && QV_SUCCEEDED(res) ? pHeader->GetParam("tag", nullptr) : nullptr;
    std::string str = ptokTag != nullptr ? std::string(ptokTag->CStr(), ptokTag->GetSize()) : std::string();
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
    return str;
}

std::string Lower(std::string str)
{
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
    return str;
}

// What out-of-dialog requests other than INVITE may fill of a bound.
unsigned int Shared(unsigned int uBound)
{
    // A quarter, rounded down, stays free for calls: a bound of 100 gives 75, while a bound of 3
    // gives 3 and reserves nothing.
    return uBound - uBound / 4;
}
}  // namespace

CSipServerBounds::CSipServerBounds(unsigned int uOverall, unsigned int uPerSource, size_t uOverallBytes,
                                   size_t uPerSourceBytes)
    : m_uMaxOverall(uOverall),
      m_uMaxPerSource(uPerSource),
      m_uMaxBytes(uOverallBytes),
      m_uMaxBytesPerSource(uPerSourceBytes),
      m_live{0, 0},
      m_uRefusalsSweptMs(0),
      m_uDialogsSweptMs(0)
{
}

// A bound of 0 switches that limit off, as Fits reads it. Lowering a bound drops nothing already
// live; it takes effect at the next check.
void CSipServerBounds::SetBounds(unsigned int uOverall, unsigned int uPerSource)
{
    m_uMaxOverall = uOverall;
    m_uMaxPerSource = uPerSource;
}

void CSipServerBounds::SetByteBounds(size_t uOverall, size_t uPerSource)
{
    m_uMaxBytes = uOverall;
    m_uMaxBytesPerSource = uPerSource;
}

std::string CSipServerBounds::SourceKey(const CSocketAddr& rSource)
{
    return std::string(rSource.GetAddress(true).CStr());
}

std::string CSipServerBounds::ToTag(const CSipPacket& rPacket)
{
    return LowerTag(rPacket, eHDR_TO);
}

// Joins Call-ID, our tag and the remote tag in lower case, parted by newlines: Call-ID A1@h, To
// tag X and From tag Y of a request give a1@h, x, y. The key is empty without a Call-ID or our
// tag, as for a request that opens a dialog. Without a remote tag it ends in a newline, the form
// NoteDialog stores for a dialog still waiting for that tag.
std::string CSipServerBounds::DialogKey(const CSipPacket& rPacket)
{
    // Our tag is a request's To tag and a response's From tag.
    const ESipHeaderType eOurs = rPacket.IsRequest() ? eHDR_TO : eHDR_FROM;
    std::string strTag = LowerTag(rPacket, eOurs);
    QvResult res = resS_OK;
    const CSipHeader* pCallId = strTag.empty() ? nullptr : rPacket.GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
    if (pCallId == nullptr || QV_FAILED(res))
    {
        return std::string();
    }
    const CToken& rtok = pCallId->GetTokenForm().m_tok1;
    return Lower(std::string(rtok.CStr(), rtok.GetSize()))
        .append("\n")
        .append(strTag)
        .append("\n")
        .append(LowerTag(rPacket, eOurs == eHDR_TO ? eHDR_FROM : eHDR_TO));
}

void CSipServerBounds::Count(const CSocketAddr& rSource, const std::string& rstrDialog, size_t uBytes, bool bAdded)
{
    const std::string strKey = SourceKey(rSource);
    const auto itDialog = rstrDialog.empty() ? m_mapDialogs.end() : FindEntry(rstrDialog);
    if (bAdded)
    {
        ++m_live.uCount;
        m_live.uBytes += uBytes;
        SLoad& rLoad = m_mapLivePerSource[strKey];
        ++rLoad.uCount;
        rLoad.uBytes += uBytes;
        if (itDialog != m_mapDialogs.end())
        {
            ++itDialog->second.uOpen;
        }
        return;
    }
    QvAssert(m_live.uCount > 0);
    if (m_live.uCount > 0)
    {
        --m_live.uCount;
        // Clamped, since the unsigned total would wrap to a huge value and block admissions if a
        // removal gave more bytes than are on record.
        m_live.uBytes -= std::min(m_live.uBytes, uBytes);
    }
    auto it = m_mapLivePerSource.find(strKey);
    if (it != m_mapLivePerSource.end())
    {
        it->second.uBytes -= std::min(it->second.uBytes, uBytes);
        // An entry goes with its last request, because HasFairPart takes the size of this map as
        // the number of sources holding requests.
        if (--it->second.uCount == 0)
        {
            m_mapLivePerSource.erase(it);
        }
    }
    // The dialog may have been recorded after this request was added without it, so uOpen can
    // already be 0.
    if (itDialog != m_mapDialogs.end() && itDialog->second.uOpen > 0)
    {
        --itDialog->second.uOpen;
    }
}

bool CSipServerBounds::IsSourceFull(const CSocketAddr& rSource) const
{
    return IsFull(SourceKey(rSource), true, 0);
}

// The reserve is taken off the bound unless the request is a call. Count is compared with
// less-than because the request is not in it yet, bytes with less-or-equal because uBytes has been
// added. With a count bound of 100 and a reserve of 25, a call fits at 99 live, another request at
// 74 but not at 75. A bound of 0 means no limit.
bool CSipServerBounds::Fits(const SLoad& rLoad, size_t uBytes, const SLoad& rBound, const SLoad& rReserve, bool bCall)
{
    const SLoad bound = bCall ? rBound : SLoad{rBound.uCount - rReserve.uCount, rBound.uBytes - rReserve.uBytes};
    return (rBound.uCount == 0 || rLoad.uCount < bound.uCount) &&
           (rBound.uBytes == 0 || rLoad.uBytes + uBytes <= bound.uBytes);
}

bool CSipServerBounds::IsFull(const std::string& rstrSource, bool bCall, size_t uBytes) const
{
    const auto it = m_mapLivePerSource.find(rstrSource);
    // A source with nothing live can still break its byte bound with one large request, so this
    // shortcut needs uBytes to be 0 as well.
    if (it == m_mapLivePerSource.end() && uBytes == 0)
    {
        return false;
    }
    const unsigned int uFactor = IsTrusted(rstrSource) ? uTRUSTED_FACTOR : 1;
    const SLoad bound{uFactor * m_uMaxPerSource, uFactor * m_uMaxBytesPerSource};
    const SLoad load = it != m_mapLivePerSource.end() ? it->second : SLoad{0, 0};
    return !Fits(load, uBytes, bound, SLoad{bound.uCount - Shared(bound.uCount), bound.uBytes / 4}, bCall);
}

// Tries in turn a known dialog up to the ceiling, the source's own bound, the overall bound, and
// the ceiling for a source on the trusted list. Refuse records the refusal, so it may be called
// just when the request is really turned away.
CSipServerBounds::EAdmission CSipServerBounds::Admit(const CSipPacket& rRequest, ESipMethod eMethod, uint64_t uNowMs)
{
    // An ACK makes no transaction.
    if (eMethod == eSIP_METHOD_ACK)
    {
        return eADMITTED;
    }
    const size_t uBytes = rRequest.GetReceivedSize();
    // Above the overall bound the calls keep the same reserve below the ceiling.
    const SLoad overall{m_uMaxOverall, m_uMaxBytes};
    const SLoad reserve{m_uMaxOverall - Shared(m_uMaxOverall), m_uMaxBytes / 4};
    const SLoad ceiling{uCEILING_FACTOR * m_uMaxOverall, uCEILING_FACTOR * m_uMaxBytes};
    // Whoever was in a dialog knows its Call-ID and tags and may send from any number of
    // addresses: what passes the bound stops at a ceiling, and at a few requests a dialog. A To tag
    // alone is anyone's who saw one response: only a dialog we have makes a request a call's.
    const std::string strDialog = m_mapDialogs.empty() ? std::string() : DialogKey(rRequest);
    const SDialog* pDialog = strDialog.empty() ? nullptr : FindDialog(strDialog, uNowMs);
    if (pDialog != nullptr && pDialog->uOpen < uMAX_PER_DIALOG && Fits(m_live, uBytes, ceiling, reserve, true))
    {
        return eADMITTED;
    }
    // A dialog with too many open requests, or one met at the ceiling, is not refused outright:
    // its request is judged like an INVITE.
    const bool bCall = eMethod == eSIP_METHOD_INVITE || pDialog != nullptr;
    const std::string strSource = SourceKey(rRequest.GetPeerAddr());
    if (IsFull(strSource, bCall, uBytes))
    {
        return Refuse(strSource, uNowMs);
    }
    if (Fits(m_live, uBytes, overall, reserve, bCall) && (bCall || HasFairPart(strSource, uBytes)))
    {
        return eADMITTED;
    }
    return m_uMaxOverall != 0 && Fits(m_live, uBytes, ceiling, reserve, bCall) && IsTrusted(strSource)
               ? eADMITTED
               : Refuse(strSource, uNowMs);
}

// Keeps one source from filling the room that calls leave to others. Below half of that room any
// source passes; above it, each must stay within an even part. With 100 overall the room is 75 and
// half is 37. At 50 live and four sources, one holding 9 passes, since 9 * 4 = 36 is below 37, and
// one holding 10 does not.
bool CSipServerBounds::HasFairPart(const std::string& rstrSource, size_t uBytes) const
{
    const SLoad half{Shared(m_uMaxOverall) / 2, (m_uMaxBytes - m_uMaxBytes / 4) / 2};
    if ((m_uMaxOverall == 0 || m_live.uCount < half.uCount) &&
        (m_uMaxBytes == 0 || m_live.uBytes + uBytes <= half.uBytes))
    {
        return true;
    }
    // An even part of the half among the sources holding requests, the newcomer with them.
    const auto it = m_mapLivePerSource.find(rstrSource);
    const size_t uSources = m_mapLivePerSource.size() + (it == m_mapLivePerSource.end() ? 1 : 0);
    const SLoad load = it != m_mapLivePerSource.end() ? it->second : SLoad{0, 0};
    return (m_uMaxOverall == 0 || load.uCount * uSources < half.uCount) &&
           (m_uMaxBytes == 0 || (load.uBytes + uBytes) * uSources <= half.uBytes);
}

CSipServerBounds::EAdmission CSipServerBounds::Refuse(const std::string& rstrSource, uint64_t uNowMs)
{
    // The registrar or proxy is always told, so that it tries elsewhere instead of waiting.
    if (IsTrusted(rstrSource))
    {
        return eREFUSED_ANSWERED;
    }
    auto it = m_mapLastRefusal.find(rstrSource);
    if (it != m_mapLastRefusal.end())
    {
        // A silent refusal does not renew the time, so a source that keeps trying is still
        // answered once an interval. With 1000 ms, an answer at 5000 means silence at 5400 and an
        // answer at 6000.
        if (uNowMs - it->second < uREFUSAL_INTERVAL_MS)
        {
            return eREFUSED_SILENTLY;
        }
        it->second = uNowMs;
        return eREFUSED_ANSWERED;
    }
    // Sources told more than a second ago are forgotten, at most once a second.
    if (uNowMs - m_uRefusalsSweptMs >= uREFUSAL_INTERVAL_MS)
    {
        m_uRefusalsSweptMs = uNowMs;
        for (auto itOld = m_mapLastRefusal.begin(); itOld != m_mapLastRefusal.end();)
        {
            itOld = uNowMs - itOld->second >= uREFUSAL_INTERVAL_MS ? m_mapLastRefusal.erase(itOld) : std::next(itOld);
        }
    }
    // So many sources refused at once are a spoofed flood: the refusals would go to third parties.
    if (m_mapLastRefusal.size() >= uMAX_REFUSED_SOURCES)
    {
        return eREFUSED_SILENTLY;
    }
    m_mapLastRefusal.emplace(rstrSource, uNowMs);
    return eREFUSED_ANSWERED;
}

// Keeps the list in order of last use: a known address moves to the back, so the one dropped at
// the limit is the one not noted for longest.
void CSipServerBounds::NoteTrustedSource(const CSocketAddr& rDestination)
{
    const std::string strKey = SourceKey(rDestination);
    const auto it = std::find(m_vecstrTrusted.begin(), m_vecstrTrusted.end(), strKey);
    if (it != m_vecstrTrusted.end())
    {
        m_vecstrTrusted.erase(it);
    }
    m_vecstrTrusted.push_back(strKey);
    if (m_vecstrTrusted.size() > uMAX_TRUSTED_SOURCES)
    {
        m_vecstrTrusted.erase(m_vecstrTrusted.begin());
    }
}

bool CSipServerBounds::IsTrusted(const std::string& rstrSource) const
{
    return std::find(m_vecstrTrusted.begin(), m_vecstrTrusted.end(), rstrSource) != m_vecstrTrusted.end();
}

// The exact key goes first, so that a fork with an entry of its own is not taken for the waiting
// one. The second try cuts the key after its last newline, turning a1@h, x, y into a1@h, x and an
// empty remote tag.
std::unordered_map<std::string, CSipServerBounds::SDialog>::iterator CSipServerBounds::FindEntry(
    const std::string& rstrKey)
{
    auto it = m_mapDialogs.find(rstrKey);
    if (it == m_mapDialogs.end())
    {
        // A dialog whose remote tag is not known yet takes any.
        it = m_mapDialogs.find(rstrKey.substr(0, rstrKey.rfind('\n') + 1));
    }
    return it;
}

// An ended dialog still counts until its afterlife is over, so late requests are judged as the
// call's. The pointer leads into the map and lasts until that entry is erased.
const CSipServerBounds::SDialog* CSipServerBounds::FindDialog(const std::string& rstrKey, uint64_t uNowMs)
{
    const auto it = FindEntry(rstrKey);
    if (it == m_mapDialogs.end() || (it->second.uEndedMs != 0 && uNowMs - it->second.uEndedMs >= uDIALOG_AFTERLIFE_MS))
    {
        return nullptr;
    }
    return &it->second;
}

bool CSipServerBounds::IsKnownDialog(const std::string& rstrKey, uint64_t uNowMs)
{
    return !rstrKey.empty() && !m_mapDialogs.empty() && FindDialog(rstrKey, uNowMs) != nullptr;
}

void CSipServerBounds::NoteAcknowledged(const std::string& rstrSource, uint64_t uNowMs)
{
    auto it = m_mapAcknowledging.find(rstrSource);
    if (it != m_mapAcknowledging.end())
    {
        it->second = uNowMs;
        return;
    }
    // Old entries are cleared out when the table is full and not before; until then they have no
    // effect, because IsAcknowledging checks the age itself.
    if (m_mapAcknowledging.size() >= uMAX_ACKNOWLEDGING)
    {
        for (auto itOld = m_mapAcknowledging.begin(); itOld != m_mapAcknowledging.end();)
        {
            itOld =
                uNowMs - itOld->second >= uACKNOWLEDGING_MEMORY_MS ? m_mapAcknowledging.erase(itOld) : std::next(itOld);
        }
    }
    // Full of sources acknowledging within minutes: a newcomer proves itself later.
    if (m_mapAcknowledging.size() < uMAX_ACKNOWLEDGING)
    {
        m_mapAcknowledging.emplace(rstrSource, uNowMs);
    }
}

bool CSipServerBounds::IsAcknowledging(const std::string& rstrSource, uint64_t uNowMs) const
{
    const auto it = m_mapAcknowledging.find(rstrSource);
    return it != m_mapAcknowledging.end() && uNowMs - it->second < uACKNOWLEDGING_MEMORY_MS;
}

void CSipServerBounds::NoteDialog(const std::string& rstrCallId, const std::string& rstrLocalTag,
                                  const std::string& rstrRemoteTag, bool bLive, uint64_t uNowMs)
{
    if (rstrCallId.empty() || rstrLocalTag.empty())
    {
        return;
    }
    const std::string strPending = Lower(rstrCallId).append("\n").append(Lower(rstrLocalTag)).append("\n");
    std::string strKey = strPending + Lower(rstrRemoteTag);
    // The sweep comes before the lookup, as it may erase the very entry the iterator would point
    // to.
    if (uNowMs - m_uDialogsSweptMs >= uREFUSAL_INTERVAL_MS)
    {
        m_uDialogsSweptMs = uNowMs;
        ForgetEndedDialogs(uNowMs, false);
    }
    auto it = m_mapDialogs.find(strKey);
    if (it == m_mapDialogs.end())
    {
        if (!bLive)
        {
            return;
        }
        // The dialog that waited for its remote tag has it now; another early dialog of the same
        // INVITE (another fork) gets an entry of its own.
        const auto itPending = strKey != strPending ? m_mapDialogs.find(strPending) : m_mapDialogs.end();
        if (itPending != m_mapDialogs.end() && itPending->second.uEndedMs == 0)
        {
            // Copied before the erase destroys it, so that uOpen carries over to the new key and
            // Count can still lower it.
            const SDialog dialog = itPending->second;
            m_mapDialogs.erase(itPending);
            m_mapDialogs.emplace(std::move(strKey), dialog);
            return;
        }
        if (m_mapDialogs.size() >= uMAX_DIALOGS)
        {
            ForgetEndedDialogs(uNowMs, true);
        }
        // If the table is still full, the dialog goes unrecorded and its later requests are judged
        // as if outside any dialog.
        if (m_mapDialogs.size() >= uMAX_DIALOGS)
        {
            return;
        }
        it = m_mapDialogs.emplace(std::move(strKey), SDialog{0, 0}).first;
    }
    // 0 stands for live, so an end at time 0 is stored as 1. A live report also revives a dialog
    // that had ended.
    it->second.uEndedMs = bLive ? 0 : std::max<uint64_t>(uNowMs, 1);
}

// With bAll, ended dialogs go without waiting for their afterlife. One with open requests stays
// either way, since Count has yet to lower its uOpen.
void CSipServerBounds::ForgetEndedDialogs(uint64_t uNowMs, bool bAll)
{
    for (auto it = m_mapDialogs.begin(); it != m_mapDialogs.end();)
    {
        const SDialog& rDialog = it->second;
        const bool bGone =
            rDialog.uEndedMs != 0 && rDialog.uOpen == 0 && (bAll || uNowMs - rDialog.uEndedMs >= uDIALOG_AFTERLIFE_MS);
        it = bGone ? m_mapDialogs.erase(it) : std::next(it);
    }
}
