// One session description: the session-level lines and attributes and its media descriptions.
#pragma once

#include <string>
#include <unordered_set>

#include "Sdp/SdpParser/CSdpFieldAttributeGroup.h"
#include "Sdp/SdpParser/CSdpFieldOrigin.h"
#include "Sdp/SdpParser/CSdpFieldPhone.h"
#include "Sdp/SdpParser/CSdpFieldProtocolVersion.h"
#include "Sdp/SdpParser/CSdpFieldSessionName.h"
#include "Sdp/SdpParser/CSdpFieldTime.h"
#include "Sdp/SdpParser/CSdpLevelMedia.h"

class CSdpLevelSession : public CSdpParser
{
public:
    CSdpLevelSession();
    // Generated copying would share the owned key management pointers and delete them twice. Use
    // assignment to an existing session instead, which copies those objects and points the medias
    // at the new holder.
    CSdpLevelSession(const CSdpLevelSession&) = delete;
    CSdpLevelSession& operator=(const CSdpLevelSession& rOther);
    ~CSdpLevelSession() override;

    // Reads one description and stops at the "v=" of a following one, leaving the position there.
    int Parse(const char*& rpszStartPosition, int& rResult) override;
    bool Validate() override;
    void Reset() override;
    // Call Validate first: the validity flag is asserted.
    void Serialize(CBlob& rBlob) const;

    void SetDirection(EAttributeType eDirection);
    EAttributeType GetDirection() const { return m_eDirection; }
    void SetSendDirection(bool bSend);
    bool GetSendDirection() const { return m_bSendDirection; }
    void AddMedia(const CSdpLevelMedia& rMedia);
    void AddKeyMgmt(const CSdpFieldAttributeKeyMgmt& rKeyMgmt,
                    CSdpFieldAttributeKeyMgmt::EKeyManagementAttributeRole eRole);
    void AddKeyMgmtParam(const CSdpKeyManagementParameter& rParam);
    // Discards the key management objects already held; the arguments remain the caller's.
    void CopyKeyMgmtsFrom(const CVector<CSdpFieldAttributeKeyMgmt*>& rvecpKeyMgmts,
                          const CVector<CSdpKeyManagementParameter*>& rvecpParams);
    bool FindIdInMedias(const CString& rstrId, bool bCountDisabled) const;
    // Needs the medias and their mids to be in place, as groups are judged against them.
    void ValidateGrouping();
    void UpdateGroupsIds();
    const CSdpFieldAttributeGroup* FindGroupOfAMid(const CString& rstrId) const;

    // These five expect the position after the line type, such as "a=", and add to what is held
    // without a reset; Parse resets before it uses them.
    int ParseAttribute(const char*& rpszPosition, int& rResult);
    int ParseKeyMgmt(const char*& rpszPosition, int& rResult);
    int ParseMediaAnnouncement(const char*& rpszPosition, int& rResult);
    int ParsePhone(const char*& rpszPosition, int& rResult);
    int ParseTime(const char*& rpszPosition, int& rResult);

    CSdpFieldProtocolVersion& GetProtocolVersion() { return m_version; }
    const CSdpFieldProtocolVersion& GetProtocolVersion() const { return m_version; }
    CSdpFieldOrigin& GetOrigin() { return m_origin; }
    const CSdpFieldOrigin& GetOrigin() const { return m_origin; }
    CSdpFieldSessionName& GetSessionName() { return m_sessionName; }
    const CSdpFieldSessionName& GetSessionName() const { return m_sessionName; }
    CSdpFieldConnectionData& GetConnectionData() { return m_connection; }
    const CSdpFieldConnectionData& GetConnectionData() const { return m_connection; }
    CVector<CSdpFieldTime>& GetTimes() { return m_vecTimes; }
    const CVector<CSdpFieldTime>& GetTimes() const { return m_vecTimes; }
    const CVector<CSdpFieldAttributeKeyMgmt*>& GetKeyMgmts() const { return m_vecpKeyMgmts; }
    const CVector<CSdpKeyManagementParameter*>& GetKeyMgmtParams() const { return m_vecpKeyMgmtParams; }
    CVector<CSdpFieldAttributeOther>& GetOtherAttributes() { return m_vecOthers; }
    const CVector<CSdpFieldAttributeOther>& GetOtherAttributes() const { return m_vecOthers; }
    // A media appended directly through this reference is not told its session; AddMedia does
    // that.
    CVector<CSdpLevelMedia>& GetMedias() { return m_vecMedias; }
    const CVector<CSdpLevelMedia>& GetMedias() const { return m_vecMedias; }
    CVector<CSdpFieldPhone>& GetPhones() { return m_vecPhones; }
    const CVector<CSdpFieldPhone>& GetPhones() const { return m_vecPhones; }
    const CString& GetInformation() const { return m_strInformation; }
    const CString& GetUri() const { return m_strUri; }
    const CVector<CString>& GetEmails() const { return m_vecstrEmails; }
    const CString& GetKey() const { return m_strKey; }
    const CVector<CString>& GetBandwidths() const { return m_vecstrBandwidths; }
    CVector<CSdpFieldAttributeGroup>& GetGroups() { return m_vecGroups; }
    const CVector<CSdpFieldAttributeGroup>& GetGroups() const { return m_vecGroups; }

private:
    std::unordered_set<std::string> MidsOfMedias(bool bCountDisabled) const;
    void DeleteKeyMgmts();
    void PointMediasHere();

    CSdpFieldProtocolVersion m_version;
    CSdpFieldOrigin m_origin;
    CSdpFieldSessionName m_sessionName;
    CSdpFieldConnectionData m_connection;
    CVector<CSdpFieldTime> m_vecTimes;
    // The unknown type stands for no direction.
    EAttributeType m_eDirection;
    // Owned, and free of null pointers: the methods that append test for null first, and Validate
    // and Serialize rely on it.
    CVector<CSdpFieldAttributeKeyMgmt*> m_vecpKeyMgmts;
    // Owned as well. Positions need not match those in m_vecpKeyMgmts, because an attribute that
    // generates no parameter adds nothing here. Serialize does not write these.
    CVector<CSdpKeyManagementParameter*> m_vecpKeyMgmtParams;
    // Whether Serialize writes m_eDirection; set by parsing a direction or choosing one, and
    // changed separately through SetSendDirection.
    bool m_bSendDirection;
    // Direction attributes are not among these, although Serialize writes them through the same
    // type.
    CVector<CSdpFieldAttributeOther> m_vecOthers;
    CVector<CSdpLevelMedia> m_vecMedias;
    CVector<CSdpFieldPhone> m_vecPhones;
    // For this text, the URI and the key, empty means that there is no such line, and Serialize
    // leaves it out.
    CString m_strInformation;
    CString m_strUri;
    CVector<CString> m_vecstrEmails;
    CString m_strKey;
    CVector<CString> m_vecstrBandwidths;
    CVector<CSdpFieldAttributeGroup> m_vecGroups;
};
