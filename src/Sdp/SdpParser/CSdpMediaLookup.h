// Lookups into one media description, made once: a walk over its formats or payload types that
// finds each one's rtpmap, fmtp or crypto line this way costs in proportion to the media, where a
// search of the lists per item would cost their product. Each table is made on its first use from
// the media as it is then (short lists are searched directly); changes to the media's lists after
// that are not seen.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Sdp/SdpParser/CSdpLevelMedia.h"
#include "Sdp/SdpParser/CSdpNumberIndex.h"

class CSdpMediaLookup
{
public:
    explicit CSdpMediaLookup(const CSdpLevelMedia& rMedia);
    CSdpMediaLookup(const CSdpMediaLookup&) = delete;
    CSdpMediaLookup& operator=(const CSdpMediaLookup&) = delete;

    const CSdpLevelMedia& GetMedia() const { return m_rMedia; }

    // Index of the first rtpmap with that payload type, or -1.
    int FindRtpmap(long long nPayloadType) const;
    // The encoding name of the first rtpmap with that payload type; empty when there is none.
    CString EncodingOfPayloadType(long long nPayloadType) const;
    // Index of the first rtpmap whose encoding name equals the text ignoring case, or -1.
    int FindRtpmapByEncoding(const char* pszEncoding) const;
    // Index of the first fmtp whose media format is that number, or -1.
    int FindFmtp(unsigned uMediaFormat) const;
    // Index of the fmtp of the first rtpmap with that encoding name (ignoring case), or -1.
    int FindFmtpByEncoding(const char* pszEncoding) const;
    const CSdpFieldAttributeFmtp* FmtpOfEncoding(const char* pszEncoding) const;
    // Index of the first fmtp with that media format whose value begins with the key and '=', or -1.
    int FindFmtpWithKey(unsigned uMediaFormat, const char* pszKey) const;
    // Whether a format of the "m=" line equals the text.
    bool ListsFormat(const CString& rstrFormat) const;
    // Index of the first format equal to the text ignoring case; the number of formats when none.
    unsigned FindFormatIgnoringCase(const char* pszFormat) const;
    // Index of the first crypto line of that suite (ignoring case) that leaves protection on, or -1.
    int FindProtectingCrypto(const char* pszSuite) const;

private:
    typedef std::unordered_map<std::string, unsigned> CFirstOfText;

    // The text as compared ignoring case.
    static std::string FoldCase(const char* psz);

    void MakeRtpmapTables() const;
    static std::string Exact(const CString& rstr);
    static int FindText(const CFirstOfText& rmap, const std::string& rstrKey);

    const CSdpLevelMedia& m_rMedia;
    mutable bool m_bRtpmaps;
    mutable CSdpNumberIndex m_rtpmapOfPayloadType;
    mutable CFirstOfText m_mapRtpmapOfEncoding;
    mutable bool m_bFmtps;
    mutable CSdpNumberIndex m_fmtpOfFormat;
    mutable std::vector<std::pair<std::string, CSdpNumberIndex>> m_vecFmtpsWithKey;
    mutable bool m_bFormats;
    mutable CFirstOfText m_mapFormat;
    mutable bool m_bFoldedFormats;
    mutable CFirstOfText m_mapFoldedFormat;
    mutable bool m_bCryptos;
    mutable CFirstOfText m_mapProtectingCrypto;
};
