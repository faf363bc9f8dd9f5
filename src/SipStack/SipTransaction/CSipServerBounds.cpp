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
}  // namespace

CSipServerBounds::CSipServerBounds(unsigned int uOverall, unsigned int uPerSource)
    : m_uMaxOverall(uOverall), m_uMaxPerSource(uPerSource), m_uLive(0), m_uRefusalsSweptMs(0)
{
}

void CSipServerBounds::SetBounds(unsigned int uOverall, unsigned int uPerSource)
{
    m_uMaxOverall = uOverall;
    m_uMaxPerSource = uPerSource;
}

std::string CSipServerBounds::SourceKey(const CSocketAddr& rSource)
{
    return std::string(rSource.GetAddress(true).CStr());
}

void CSipServerBounds::Count(const CSocketAddr& rSource, bool bAdded)
{
    const std::string strKey = SourceKey(rSource);
    if (bAdded)
    {
        ++m_uLive;
        ++m_mapLivePerSource[strKey];
        return;
    }
    QvAssert(m_uLive > 0);
    if (m_uLive > 0)
    {
        --m_uLive;
    }
    auto it = m_mapLivePerSource.find(strKey);
    if (it != m_mapLivePerSource.end() && --it->second == 0)
    {
        m_mapLivePerSource.erase(it);
    }
}

bool CSipServerBounds::IsSourceFull(const CSocketAddr& rSource) const
{
    return IsFull(SourceKey(rSource));
}

bool CSipServerBounds::IsFull(const std::string& rstrSource) const
{
    const auto it = m_mapLivePerSource.find(rstrSource);
    return m_uMaxPerSource != 0 && it != m_mapLivePerSource.end() && it->second >= m_uMaxPerSource;
}

CSipServerBounds::EAdmission CSipServerBounds::Admit(const CSipPacket& rRequest, ESipMethod eMethod, uint64_t uNowMs)
{
    // An ACK makes no transaction.
    if (eMethod == eSIP_METHOD_ACK)
    {
        return eADMITTED;
    }
    const std::string strSource = SourceKey(rRequest.GetPeerAddr());
    if (IsFull(strSource))
    {
        return Refuse(strSource, uNowMs);
    }
    if (m_uMaxOverall == 0 || m_uLive < m_uMaxOverall)
    {
        return eADMITTED;
    }
    // Anyone once answered inside one of our dialogs knows its tag, and may send from any number
    // of addresses: what passes the bound stops at a ceiling, so the live requests stay bounded.
    const bool bPasses =
        m_uLive < uCEILING_FACTOR * m_uMaxOverall && (IsTrusted(strSource) || IsInLocalDialog(rRequest, uNowMs));
    return bPasses ? eADMITTED : Refuse(strSource, uNowMs);
}

CSipServerBounds::EAdmission CSipServerBounds::Refuse(const std::string& rstrSource, uint64_t uNowMs)
{
    auto it = m_mapLastRefusal.find(rstrSource);
    if (it != m_mapLastRefusal.end())
    {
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

void CSipServerBounds::NoteLocalTag(const CSipPacket& rPacket, bool bFromHeader, uint64_t uNowMs)
{
    std::string strTag = LowerTag(rPacket, bFromHeader ? eHDR_FROM : eHDR_TO);
    if (strTag.empty())
    {
        return;
    }
    if (m_mapLocalTags.size() >= uMAX_LOCAL_TAGS && m_mapLocalTags.count(strTag) == 0)
    {
        ForgetLeastUsedTags();
    }
    m_mapLocalTags[std::move(strTag)] = uNowMs;
}

bool CSipServerBounds::IsInLocalDialog(const CSipPacket& rRequest, uint64_t uNowMs)
{
    const std::string strTag = LowerTag(rRequest, eHDR_TO);
    const auto it = strTag.empty() ? m_mapLocalTags.end() : m_mapLocalTags.find(strTag);
    if (it == m_mapLocalTags.end())
    {
        return false;
    }
    it->second = uNowMs;
    return true;
}

void CSipServerBounds::ForgetLeastUsedTags()
{
    std::vector<uint64_t> vecuSeen;
    vecuSeen.reserve(m_mapLocalTags.size());
    for (const auto& rEntry : m_mapLocalTags)
    {
        vecuSeen.push_back(rEntry.second);
    }
    auto itMiddle = vecuSeen.begin() + static_cast<long>(vecuSeen.size() / 2);
    std::nth_element(vecuSeen.begin(), itMiddle, vecuSeen.end());
    const uint64_t uMedian = *itMiddle;
    for (auto it = m_mapLocalTags.begin(); it != m_mapLocalTags.end();)
    {
        it = it->second <= uMedian ? m_mapLocalTags.erase(it) : std::next(it);
    }
}
