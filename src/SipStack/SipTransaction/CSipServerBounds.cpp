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
    : m_uMaxOverall(uOverall), m_uMaxPerSource(uPerSource), m_uLive(0), m_uRefusalsSweptMs(0), m_uDialogsSweptMs(0)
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

std::string CSipServerBounds::DialogKey(const CSipPacket& rRequest)
{
    std::string strTag = LowerTag(rRequest, eHDR_TO);
    QvResult res = resS_OK;
    const CSipHeader* pCallId = strTag.empty() ? nullptr : rRequest.GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
    if (pCallId == nullptr || QV_FAILED(res))
    {
        return std::string();
    }
    const CToken& rtok = pCallId->GetTokenForm().m_tok1;
    std::string str(rtok.CStr(), rtok.GetSize());
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
    return str.append("\n").append(strTag);
}

void CSipServerBounds::Count(const CSocketAddr& rSource, const std::string& rstrDialog, bool bAdded)
{
    const std::string strKey = SourceKey(rSource);
    const auto itDialog = rstrDialog.empty() ? m_mapDialogs.end() : m_mapDialogs.find(rstrDialog);
    if (bAdded)
    {
        ++m_uLive;
        ++m_mapLivePerSource[strKey];
        if (itDialog != m_mapDialogs.end())
        {
            ++itDialog->second.uOpen;
        }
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
    if (itDialog != m_mapDialogs.end() && itDialog->second.uOpen > 0)
    {
        --itDialog->second.uOpen;
    }
}

bool CSipServerBounds::IsSourceFull(const CSocketAddr& rSource) const
{
    return IsFull(SourceKey(rSource));
}

bool CSipServerBounds::IsFull(const std::string& rstrSource) const
{
    const auto it = m_mapLivePerSource.find(rstrSource);
    if (m_uMaxPerSource == 0 || it == m_mapLivePerSource.end())
    {
        return false;
    }
    return it->second >= (IsTrusted(rstrSource) ? uTRUSTED_FACTOR * m_uMaxPerSource : m_uMaxPerSource);
}

CSipServerBounds::EAdmission CSipServerBounds::Admit(const CSipPacket& rRequest, ESipMethod eMethod, uint64_t uNowMs)
{
    // An ACK makes no transaction.
    if (eMethod == eSIP_METHOD_ACK)
    {
        return eADMITTED;
    }
    // Whoever was in a dialog knows its Call-ID and tags and may send from any number of
    // addresses: what passes the bound stops at a ceiling, and at a few requests a dialog.
    const bool bBelowCeiling = m_uMaxOverall == 0 || m_uLive < uCEILING_FACTOR * m_uMaxOverall;
    if (!m_mapDialogs.empty() && bBelowCeiling)
    {
        const std::string strDialog = DialogKey(rRequest);
        const SDialog* pDialog = strDialog.empty() ? nullptr : FindDialog(rRequest, strDialog, uNowMs);
        if (pDialog != nullptr && pDialog->uOpen < uMAX_PER_DIALOG)
        {
            return eADMITTED;
        }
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
    return bBelowCeiling && IsTrusted(strSource) ? eADMITTED : Refuse(strSource, uNowMs);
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

const CSipServerBounds::SDialog* CSipServerBounds::FindDialog(const CSipPacket& rRequest, const std::string& rstrKey,
                                                              uint64_t uNowMs) const
{
    const auto it = m_mapDialogs.find(rstrKey);
    if (it == m_mapDialogs.end() ||
        (it->second.uEndedMs != 0 && uNowMs - it->second.uEndedMs >= uDIALOG_AFTERLIFE_MS) ||
        (!it->second.strRemoteTag.empty() && it->second.strRemoteTag != LowerTag(rRequest, eHDR_FROM)))
    {
        return nullptr;
    }
    return &it->second;
}

void CSipServerBounds::NoteDialog(const std::string& rstrCallId, const std::string& rstrLocalTag,
                                  const std::string& rstrRemoteTag, bool bLive, uint64_t uNowMs)
{
    if (rstrCallId.empty() || rstrLocalTag.empty())
    {
        return;
    }
    const auto lower = [](std::string str) {
        std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
        return str;
    };
    std::string strKey = lower(rstrCallId).append("\n").append(lower(rstrLocalTag));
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
        if (m_mapDialogs.size() >= uMAX_DIALOGS)
        {
            ForgetEndedDialogs(uNowMs, true);
        }
        if (m_mapDialogs.size() >= uMAX_DIALOGS)
        {
            return;
        }
        it = m_mapDialogs.emplace(std::move(strKey), SDialog{std::string(), 0, 0}).first;
    }
    if (!rstrRemoteTag.empty())
    {
        it->second.strRemoteTag = lower(rstrRemoteTag);
    }
    it->second.uEndedMs = bLive ? 0 : std::max<uint64_t>(uNowMs, 1);
}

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
