/*
 * Answers questions about one media description by position in its lists, and gives the first
 * match when several fit. Lists of up to uSHORT_LIST entries are searched directly; for longer
 * ones the first question fills a table that later questions reuse. Both ways must compare alike,
 * so the tables are keyed by folded text where the direct search ignores case. The lookups are
 * const but fill mutable tables, so threads sharing one object need their own locking.
 */
#include "Sdp/SdpParser/CSdpMediaLookup.h"

#include <ctype.h>
#include <string.h>

namespace
{
// Lists this short are searched directly: a table would cost more to make than the searches.
constexpr unsigned uSHORT_LIST = 8;

// Gives the lowest index that matches, or -1 when none does or the list is empty.
template <typename FMatch>
int FirstMatch(unsigned uSize, FMatch match)
{
    for (unsigned u = 0; u < uSize; ++u)
    {
        if (match(u))
        {
            return static_cast<int>(u);
        }
    }
    return -1;
}

// The character after the key is read only when the whole key has matched, so the read stays
// within the text. The key "apt" fits "apt=96" but not "aptx=96".
bool StartsWithKey(const char* pszValue, const char* pszKey, size_t uKeyLength)
{
    return strncmp(pszValue, pszKey, uKeyLength) == 0 && pszValue[uKeyLength] == '=';
}
}  // namespace

// Keeps a reference and reads nothing yet, so the media must outlive this object.
CSdpMediaLookup::CSdpMediaLookup(const CSdpLevelMedia& rMedia)
    : m_rMedia(rMedia),
      m_bRtpmaps(false),
      m_bFmtps(false),
      m_bFormats(false),
      m_bFoldedFormats(false),
      m_bCryptos(false)
{
}

std::string CSdpMediaLookup::FoldCase(const char* psz)
{
    // The same folding as the case-insensitive comparisons of the strings.
    std::string str(psz != nullptr ? psz : "");
    for (char& rc : str)
    {
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // above 127 can have.
        rc = static_cast<char>(tolower(static_cast<unsigned char>(rc)));
    }
    return str;
}

// Keeps case and full length, for comparisons that must not fold.
std::string CSdpMediaLookup::Exact(const CString& rstr)
{
    return std::string(rstr.CStr(), rstr.GetSize());
}

int CSdpMediaLookup::FindText(const CFirstOfText& rmap, const std::string& rstrKey)
{
    const auto it = rmap.find(rstrKey);
    return it != rmap.end() ? static_cast<int>(it->second) : -1;
}

int CSdpMediaLookup::FindRtpmap(long long nPayloadType) const
{
    const CVector<CSdpFieldAttributeRtpmap>& rRtpmaps = m_rMedia.GetRtpmaps();
    // With 8 rtpmaps the list is walked on each call; with 9 the tables are made once and used
    // from then on.
    if (rRtpmaps.GetSize() <= uSHORT_LIST)
    {
        return FirstMatch(rRtpmaps.GetSize(), [&](unsigned u) { return rRtpmaps[u].GetPayloadType() == nPayloadType; });
    }
    MakeRtpmapTables();
    return m_rtpmapOfPayloadType.Find(nPayloadType);
}

CString CSdpMediaLookup::EncodingOfPayloadType(long long nPayloadType) const
{
    const int nRtpmap = FindRtpmap(nPayloadType);
    return nRtpmap < 0 ? CString("") : m_rMedia.GetRtpmaps()[static_cast<unsigned>(nRtpmap)].GetEncodingName();
}

int CSdpMediaLookup::FindRtpmapByEncoding(const char* pszEncoding) const
{
    const CVector<CSdpFieldAttributeRtpmap>& rRtpmaps = m_rMedia.GetRtpmaps();
    if (rRtpmaps.GetSize() <= uSHORT_LIST)
    {
        const char* psz = pszEncoding != nullptr ? pszEncoding : "";
        return FirstMatch(rRtpmaps.GetSize(),
                          [&](unsigned u) { return rRtpmaps[u].GetEncodingName().CaseInsCmp(psz) == 0; });
    }
    MakeRtpmapTables();
    return FindText(m_mapRtpmapOfEncoding, FoldCase(pszEncoding));
}

// Fills both rtpmap tables in one pass, whichever question came first, so a single flag covers
// them.
void CSdpMediaLookup::MakeRtpmapTables() const
{
    if (m_bRtpmaps)
    {
        return;
    }
    const CVector<CSdpFieldAttributeRtpmap>& rRtpmaps = m_rMedia.GetRtpmaps();
    for (unsigned u = 0; u < rRtpmaps.GetSize(); ++u)
    {
        m_rtpmapOfPayloadType.Note(rRtpmaps[u].GetPayloadType(), u);
        // emplace leaves an existing entry alone, which keeps the first position: "PCMU" at 0 and
        // "pcmu" at 5 share the key "pcmu", and 0 stays.
        m_mapRtpmapOfEncoding.emplace(FoldCase(rRtpmaps[u].GetEncodingName().CStr()), u);
    }
    m_bRtpmaps = true;
}

int CSdpMediaLookup::FindFmtp(unsigned uMediaFormat) const
{
    const CVector<CSdpFieldAttributeFmtp*>& rFmtps = m_rMedia.GetFmtps();
    if (rFmtps.GetSize() <= uSHORT_LIST)
    {
        return FirstMatch(rFmtps.GetSize(), [&](unsigned u) { return rFmtps[u]->GetMediaFormat() == uMediaFormat; });
    }
    if (!m_bFmtps)
    {
        for (unsigned u = 0; u < rFmtps.GetSize(); ++u)
        {
            m_fmtpOfFormat.Note(rFmtps[u]->GetMediaFormat(), u);
        }
        m_bFmtps = true;
    }
    return m_fmtpOfFormat.Find(uMediaFormat);
}

// Goes from encoding name to rtpmap, then from its payload type to the fmtp. Only the first rtpmap
// of that name is followed: if it has no fmtp the answer is -1, even if a later rtpmap of the same
// name has one.
int CSdpMediaLookup::FindFmtpByEncoding(const char* pszEncoding) const
{
    const int nRtpmap = FindRtpmapByEncoding(pszEncoding);
    if (nRtpmap < 0)
    {
        return -1;
    }
    const int nPayloadType = m_rMedia.GetRtpmaps()[static_cast<unsigned>(nRtpmap)].GetPayloadType();
    // A negative payload type is stopped here, since the cast would turn -1 into 4294967295 and
    // search for that format.
    return nPayloadType < 0 ? -1 : FindFmtp(static_cast<unsigned>(nPayloadType));
}

// The object returned belongs to the media; null means that there is no such fmtp.
const CSdpFieldAttributeFmtp* CSdpMediaLookup::FmtpOfEncoding(const char* pszEncoding) const
{
    const int n = FindFmtpByEncoding(pszEncoding);
    return n < 0 ? nullptr : m_rMedia.GetFmtps()[static_cast<unsigned>(n)];
}

// Several fmtps may share a format, so the key is part of the search: with "x=1" at 0 and "apt=96"
// at 1, both for format 97, the key "apt" gives 1. The key must not be null and is matched with
// its case.
int CSdpMediaLookup::FindFmtpWithKey(unsigned uMediaFormat, const char* pszKey) const
{
    const CVector<CSdpFieldAttributeFmtp*>& rFmtps = m_rMedia.GetFmtps();
    const size_t uKeyLength = strlen(pszKey);
    if (rFmtps.GetSize() <= uSHORT_LIST)
    {
        return FirstMatch(rFmtps.GetSize(), [&](unsigned u) {
            return rFmtps[u]->GetMediaFormat() == uMediaFormat &&
                   StartsWithKey(rFmtps[u]->GetValue(), pszKey, uKeyLength);
        });
    }
    // One index is kept per key asked for, found by a plain walk over the keys.
    for (const auto& rEntry : m_vecFmtpsWithKey)
    {
        if (rEntry.first == pszKey)
        {
            return rEntry.second.Find(uMediaFormat);
        }
    }
    // Added even if no fmtp turns out to have the key, so asking again does not walk the list
    // again. The reference taken next stays good because nothing more is added to the vector
    // before it is used.
    m_vecFmtpsWithKey.emplace_back(pszKey, CSdpNumberIndex());
    CSdpNumberIndex& rIndex = m_vecFmtpsWithKey.back().second;
    for (unsigned u = 0; u < rFmtps.GetSize(); ++u)
    {
        if (StartsWithKey(rFmtps[u]->GetValue(), pszKey, uKeyLength))
        {
            rIndex.Note(rFmtps[u]->GetMediaFormat(), u);
        }
    }
    return rIndex.Find(uMediaFormat);
}

// Compares the text exactly, so "096" is not found when the line lists "96".
bool CSdpMediaLookup::ListsFormat(const CString& rstrFormat) const
{
    const CVector<CString>& rFormats = m_rMedia.GetMediaAnnouncement().GetMediaFormats();
    if (rFormats.GetSize() <= uSHORT_LIST)
    {
        return FirstMatch(rFormats.GetSize(), [&](unsigned u) { return rFormats[u] == rstrFormat; }) >= 0;
    }
    if (!m_bFormats)
    {
        for (unsigned u = 0; u < rFormats.GetSize(); ++u)
        {
            m_mapFormat.emplace(Exact(rFormats[u]), u);
        }
        m_bFormats = true;
    }
    return m_mapFormat.count(Exact(rstrFormat)) != 0;
}

// Not found is the number of formats, not -1, so compare the result with the size before using it
// as an index. For an empty list that is 0.
unsigned CSdpMediaLookup::FindFormatIgnoringCase(const char* pszFormat) const
{
    const CVector<CString>& rFormats = m_rMedia.GetMediaAnnouncement().GetMediaFormats();
    int n = -1;
    if (rFormats.GetSize() <= uSHORT_LIST)
    {
        const char* psz = pszFormat != nullptr ? pszFormat : "";
        n = FirstMatch(rFormats.GetSize(), [&](unsigned u) { return rFormats[u].CaseInsCmp(psz) == 0; });
    }
    else
    {
        if (!m_bFoldedFormats)
        {
            for (unsigned u = 0; u < rFormats.GetSize(); ++u)
            {
                m_mapFoldedFormat.emplace(FoldCase(rFormats[u].CStr()), u);
            }
            m_bFoldedFormats = true;
        }
        n = FindText(m_mapFoldedFormat, FoldCase(pszFormat));
    }
    return n < 0 ? rFormats.GetSize() : static_cast<unsigned>(n);
}

int CSdpMediaLookup::FindProtectingCrypto(const char* pszSuite) const
{
    const CVector<CSdpFieldAttributeCrypto>& rCryptos = m_rMedia.GetCryptos();
    if (rCryptos.GetSize() <= uSHORT_LIST)
    {
        const char* psz = pszSuite != nullptr ? pszSuite : "";
        return FirstMatch(rCryptos.GetSize(), [&](unsigned u) {
            return !rCryptos[u].SwitchesProtectionOff() && rCryptos[u].GetCryptoSuite().CaseInsCmp(psz) == 0;
        });
    }
    if (!m_bCryptos)
    {
        for (unsigned u = 0; u < rCryptos.GetSize(); ++u)
        {
            // Lines that switch protection off must stay out of the table: as the first entry is
            // kept, one at 0 would otherwise hide a protecting line of the same suite at 3.
            if (!rCryptos[u].SwitchesProtectionOff())
            {
                m_mapProtectingCrypto.emplace(FoldCase(rCryptos[u].GetCryptoSuite().CStr()), u);
            }
        }
        m_bCryptos = true;
    }
    return FindText(m_mapProtectingCrypto, FoldCase(pszSuite));
}
