// One media description: the "m=" line and the lines that belong to it. Falls back to its
// session level for the connection data and the direction it lacks.
#pragma once

#include "Sdp/SdpParser/CSdpFieldAttributeCrypto.h"
#include "Sdp/SdpParser/CSdpFieldAttributeFmtp.h"
#include "Sdp/SdpParser/CSdpFieldAttributeKeyMgmt.h"
#include "Sdp/SdpParser/CSdpFieldAttributeMid.h"
#include "Sdp/SdpParser/CSdpFieldAttributeOther.h"
#include "Sdp/SdpParser/CSdpFieldAttributePreCond.h"
#include "Sdp/SdpParser/CSdpFieldAttributePtime.h"
#include "Sdp/SdpParser/CSdpFieldAttributeRtcp.h"
#include "Sdp/SdpParser/CSdpFieldAttributeRtpmap.h"
#include "Sdp/SdpParser/CSdpFieldConnectionData.h"
#include "Sdp/SdpParser/CSdpFieldMediaAnnouncement.h"
#include "Sdp/SdpParser/CSdpNumberIndex.h"

// Holds the parsed form of one media section and gives lookup, editing and serializing over it.
// Text enters through Parse, whose private helpers share a payload type index so that an fmtp can
// be matched to its rtpmap's codec. Most fields are stored by value, but fmtps and key management
// entries sit behind raw pointers, so copying and destruction need care. A back pointer links the
// media to its session, and the fallback getters depend on it, so SetSession comes before relying
// on inherited values. A pointer is all this header needs, hence the forward declaration.
class CSdpLevelSession;

class CSdpLevelMedia : public CSdpParser
{
public:
    CSdpLevelMedia();
    // Written out because a memberwise copy would duplicate the raw pointers in the fmtp and key
    // management lists. Two media would then share the same objects, and deleting them through one
    // would leave the other dangling.
    CSdpLevelMedia(const CSdpLevelMedia& rOther);
    // Keeps this media's session pointer.
    CSdpLevelMedia& operator=(const CSdpLevelMedia& rOther);
    ~CSdpLevelMedia() override;

    // The position is a reference to the caller's pointer, so parsing can move it forward through
    // the text. The characters themselves are const and stay unchanged.
    int Parse(const char*& rpszStartPosition, int& rResult) override;
    bool Validate() override;
    void Reset() override;
    void Serialize(CBlob& rBlob) const;
    bool operator==(const CSdpLevelMedia& rOther) const;
    // Defined as the negation of operator==, so a field added to that comparison is covered here
    // too.
    bool operator!=(const CSdpLevelMedia& rOther) const { return !(*this == rOther); }

    void SetSession(CSdpLevelSession* pSession);
    // A const media still hands out a modifiable session, because constness applies to the stored
    // pointer and not to what it points at.
    CSdpLevelSession* GetSession() const { return m_pSession; }

    // Direction.
    void SetDirection(EAttributeType eDirection);
    // Returns the stored value without consulting the session. Use GetDirection when the session's
    // direction should count as well.
    EAttributeType GetExplicitDirection() const { return m_eDirection; }
    EAttributeType GetDirection() const;
    bool IsSendOnly() const;
    bool IsRecvOnly() const;
    bool IsSendRecv() const;
    bool GetSendDirection() const { return m_bSendDirection; }
    // Writes this flag alone and leaves m_eDirection as it was, so the two are set separately.
    void SetSendDirection(bool b) { m_bSendDirection = b; }

    // Connection data.
    const CSdpFieldConnectionData& GetConnectionData(unsigned short uIndex) const;
    // The reference is modifiable, so this is the accessor for editing an entry, while
    // GetConnectionData gives a const view.
    CSdpFieldConnectionData& GetExplicitConnectionData(unsigned short uIndex);
    void AddConnectionData(const CSdpFieldConnectionData& rConnection);
    CVector<CSdpFieldConnectionData>& GetConnectionDataList() { return m_vecConnections; }
    const CVector<CSdpFieldConnectionData>& GetConnectionDataList() const { return m_vecConnections; }

    // Rtpmaps and encodings.
    void AddRtpmap(const CSdpFieldAttributeRtpmap& rRtpmap);
    // The index is unsigned short while the find methods return int. A negative result must be
    // caught first: -1 would convert to 65535.
    void RemoveRtpmap(unsigned short uIndex);
    const CVector<CSdpFieldAttributeRtpmap>& GetRtpmaps() const { return m_vecRtpmaps; }
    // Edits made through this reference run no code of this class, so the fmtps are not parsed
    // again as a result. ReParseFmtps is a separate call.
    CVector<CSdpFieldAttributeRtpmap>& GetRtpmaps() { return m_vecRtpmaps; }
    int FindRtpMapIndexByEncodingName(const char* pszEncoding) const;
    unsigned GetPayloadTypeFromEncoding(const char* pszEncoding) const;
    void GetEncodingNameFromPayloadType(unsigned uPayloadType, CString& rstrEncoding) const;
    void GetEncodingNameFromPayloadType(const CString& rstrPayloadType, CString& rstrEncoding) const;
    ERtpCompressionAlgorithm GetNextEncoding(const char* pszFmtpValue) const;

    // Fmtps (owned).
    void AddFmtp(const CSdpFieldAttributeFmtp& rFmtp);
    unsigned GetNbFmtps() const { return m_vecpFmtps.GetSize(); }
    CSdpFieldAttributeFmtp* GetFmtp(unsigned short uIndex);
    // The const overload returns a const fmtp. The vector stores pointers to modifiable objects,
    // so the return type is what carries the media's constness over to the fmtp.
    const CSdpFieldAttributeFmtp* GetFmtp(unsigned short uIndex) const;
    void RemoveFmtp(unsigned short uIndex);
    int GetFmtpIndexFromPayloadType(unsigned uPayloadType) const;
    int GetFmtpIndexFromEncoding(const char* pszEncoding) const;
    CSdpFieldAttributeFmtp* GetFmtpFromPayloadType(unsigned uPayloadType);
    const CSdpFieldAttributeFmtp* GetFmtpFromPayloadType(unsigned uPayloadType) const;
    CSdpFieldAttributeFmtp* GetFmtpFromEncoding(const char* pszEncoding);
    const CSdpFieldAttributeFmtp* GetFmtpFromEncoding(const char* pszEncoding) const;
    bool RemoveFmtpFromEncoding(const char* pszEncoding);
    bool RemoveFmtpTelEvent();
    void CopyFmtpsFrom(const CVector<CSdpFieldAttributeFmtp*>& rvecpFmtps);
    // Callers cannot add or remove entries here, yet the fmtps pointed at remain modifiable. They
    // belong to this media, so a caller must not delete them or keep a pointer after its fmtp is
    // removed.
    const CVector<CSdpFieldAttributeFmtp*>& GetFmtps() const { return m_vecpFmtps; }
    int ReParseFmtps();

    // Cryptos, key management, mptime.
    void AddCrypto(const CSdpFieldAttributeCrypto& rCrypto);
    const CVector<CSdpFieldAttributeCrypto>& GetCryptos() const { return m_vecCryptos; }
    CVector<CSdpFieldAttributeCrypto>& GetCryptos() { return m_vecCryptos; }
    int ParseKeyMgmt(const char*& rpszPosition, int& rResult);
    // Takes both lists together because entries and their parameters are kept in two separate
    // vectors of pointers.
    void CopyKeyMgmtsFrom(const CVector<CSdpFieldAttributeKeyMgmt*>& rvecpKeyMgmts,
                          const CVector<CSdpKeyManagementParameter*>& rvecpParams);
    const CVector<CSdpFieldAttributeKeyMgmt*>& GetKeyMgmts() const { return m_vecpKeyMgmts; }
    const CVector<CSdpKeyManagementParameter*>& GetKeyMgmtParams() const { return m_vecpKeyMgmtParams; }
    int ParseMptime(const char*& rpszPosition, int& rResult);
    void SerializeMptime(CBlob& rBlob) const;
    CVector<unsigned>& GetMptimes() { return m_vecuMptimes; }
    const CVector<unsigned>& GetMptimes() const { return m_vecuMptimes; }

    // Other members.
    CSdpFieldMediaAnnouncement& GetMediaAnnouncement() { return m_announcement; }
    const CSdpFieldMediaAnnouncement& GetMediaAnnouncement() const { return m_announcement; }
    CSdpFieldAttributePtime& GetPtime() { return m_ptime; }
    const CSdpFieldAttributePtime& GetPtime() const { return m_ptime; }
    CVector<CSdpFieldAttributeOther>& GetOtherAttributes() { return m_vecOthers; }
    const CVector<CSdpFieldAttributeOther>& GetOtherAttributes() const { return m_vecOthers; }
    const CString& GetTitle() const { return m_strTitle; }
    void SetTitle(const char* psz) { m_strTitle = psz; }
    // Offered as const only, unlike the mptimes or the other attributes, so callers can read the
    // bandwidth lines but not edit them in place.
    const CVector<CString>& GetBandwidths() const { return m_vecstrBandwidths; }
    const CString& GetKey() const { return m_strKey; }
    void SetKey(const char* psz) { m_strKey = psz; }
    CSdpFieldAttributeRtcp& GetRtcp() { return m_rtcp; }
    const CSdpFieldAttributeRtcp& GetRtcp() const { return m_rtcp; }
    CSdpFieldAttributeMid& GetMid() { return m_mid; }
    const CSdpFieldAttributeMid& GetMid() const { return m_mid; }
    const CVector<CSdpFieldAttributePreCondDes>& GetPreCondDes() const { return m_vecDes; }
    const CVector<CSdpFieldAttributePreCondCurr>& GetPreCondCurr() const { return m_vecCurr; }
    const CVector<CSdpFieldAttributePreCondConf>& GetPreCondConf() const { return m_vecConf; }
    bool GetRtcpMux() const { return m_bRtcpMux; }
    void SetRtcpMux(bool b) { m_bRtcpMux = b; }

private:
    // The index is passed as non-const so that it can be filled while attributes are being read,
    // and it lives with the caller and not in the media.
    int ParseAttribute(const char*& rpszPosition, int& rResult, CSdpNumberIndex& rRtpmapOfPayloadType);
    // Reads the index without changing it. What it can find depends on the rtpmaps noted so far,
    // so the order of the lines matters: with fmtp 101 ahead of rtpmap 101, the index has nothing
    // from that rtpmap yet.
    int ParseFmtp(const char*& rpszPosition, int& rResult, const CSdpNumberIndex& rRtpmapOfPayloadType);
    // The payload type an fmtp value begins with; false when it does not begin with a number.
    static bool ReadFmtpFormat(const char* pszFmtpValue, unsigned& ruFormat);
    ERtpCompressionAlgorithm CodecOfPayloadType(unsigned uPayloadType,
                                                const CSdpNumberIndex& rRtpmapOfPayloadType) const;
    // Const because it writes to the caller's index and not to the media. An index built from
    // m_vecRtpmaps goes stale once that list changes.
    void NoteRtpmaps(CSdpNumberIndex& rRtpmapOfPayloadType) const;
    // Works from an index supplied by the caller, whereas the public overload takes none and suits
    // callers outside the class.
    int ReParseFmtps(const CSdpNumberIndex& rRtpmapOfPayloadType);
    void DeleteOwned();
    void CopyFrom(const CSdpLevelMedia& rOther);

    // Not replaced by assignment, so a media that receives another's content still falls back to
    // its own session. The session must outlive any use of this pointer.
    CSdpLevelSession* m_pSession;
    CSdpFieldMediaAnnouncement m_announcement;
    CVector<CSdpFieldConnectionData> m_vecConnections;
    CVector<CSdpFieldAttributeRtpmap> m_vecRtpmaps;
    // Holding pointers keeps an fmtp at the same address when the vector itself moves its storage.
    // Copying this vector directly copies addresses, not fmtps.
    CVector<CSdpFieldAttributeFmtp*> m_vecpFmtps;
    CVector<CSdpFieldAttributeKeyMgmt*> m_vecpKeyMgmts;
    CVector<CSdpKeyManagementParameter*> m_vecpKeyMgmtParams;
    CVector<CSdpFieldAttributeCrypto> m_vecCryptos;
    CSdpFieldAttributePtime m_ptime;
    // The media's own direction, kept apart from the inherited one so that GetExplicitDirection
    // can report it unchanged.
    EAttributeType m_eDirection;
    bool m_bSendDirection;
    CVector<CSdpFieldAttributeOther> m_vecOthers;
    CString m_strTitle;
    CVector<CString> m_vecstrBandwidths;
    CString m_strKey;
    CSdpFieldAttributeRtcp m_rtcp;
    CSdpFieldAttributeMid m_mid;
    CVector<CSdpFieldAttributePreCondDes> m_vecDes;
    CVector<CSdpFieldAttributePreCondCurr> m_vecCurr;
    CVector<CSdpFieldAttributePreCondConf> m_vecConf;
    bool m_bRtcpMux;
    CVector<unsigned> m_vecuMptimes;
};
