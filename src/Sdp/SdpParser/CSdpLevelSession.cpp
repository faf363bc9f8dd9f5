/*
 * Reads an SDP session description into typed members, checks it and writes it out again. Parse
 * resets the object, requires a version line first, then hands each line it meets to the parser
 * for its type; attributes are sorted further by ParseAttribute. Validate sets the flag that
 * Serialize asserts, so it has to run after the last change and before writing. The key management
 * lists own the objects they point to, so copying and resetting go through their own helpers.
 * Medias are told which session holds them, and the grouping methods compare group tags with the
 * medias' mids.
 */
#include "Sdp/SdpParser/CSdpLevelSession.h"

#include <string.h>

#include "Framework/Basic/QvAssert.h"

namespace
{
// Lines from here on that can open a media description ("m=" and at least the 5 characters of
// "a 0 b"). A media level is large, and every one held would be copied when the list grew: the
// list is made this size at once, and never larger than such lines could fill.
unsigned CountMediaLines(const char* psz)
{
    unsigned uCount = 0;
    bool bLineStart = true;
    unsigned uLength = 0;  // of the media line being read, up to 7
    for (; *psz != '\0'; ++psz)
    {
        if (*psz == '\r' || *psz == '\n')
        {
            // Both characters of "\r\n" set this again, so the pair acts as one line break and
            // blank lines count for nothing.
            bLineStart = true;
            uLength = 0;
            continue;
        }
        if (bLineStart)
        {
            bLineStart = false;
            // The count starts at 1 for the 'm' and gains one per character: "m=a 0 b" reaches 7
            // at the 'b' and counts, "m=a 0" ends at 5 and does not. Reading psz[1] is within the
            // text, as psz[0] is not the terminator.
            uLength = psz[0] == 'm' && psz[1] == '=' ? 1 : 0;
        }
        else if (uLength != 0 && uLength < 7 && ++uLength == 7)
        {
            // Reached once per line at most, because uLength then stays at 7 until the next line
            // break.
            ++uCount;
        }
    }
    return uCount;
}
}  // namespace

CSdpLevelSession::CSdpLevelSession() : m_eDirection(eUNKNOWN_ATTRIBUTE_TYPE), m_bSendDirection(false)
{
}

CSdpLevelSession::~CSdpLevelSession()
{
    DeleteKeyMgmts();
}

// Copies member by member except for the key management lists: they hold owned pointers, and
// copying those would leave two sessions deleting the same objects.
CSdpLevelSession& CSdpLevelSession::operator=(const CSdpLevelSession& rOther)
{
    if (this == &rOther)
    {
        return *this;
    }
    CSdpParser::operator=(rOther);
    m_version = rOther.m_version;
    m_origin = rOther.m_origin;
    m_sessionName = rOther.m_sessionName;
    m_connection = rOther.m_connection;
    m_vecTimes = rOther.m_vecTimes;
    m_eDirection = rOther.m_eDirection;
    CopyKeyMgmtsFrom(rOther.m_vecpKeyMgmts, rOther.m_vecpKeyMgmtParams);
    m_bSendDirection = rOther.m_bSendDirection;
    m_vecOthers = rOther.m_vecOthers;
    m_vecMedias = rOther.m_vecMedias;
    m_vecPhones = rOther.m_vecPhones;
    m_strInformation = rOther.m_strInformation;
    m_strUri = rOther.m_strUri;
    m_vecstrEmails = rOther.m_vecstrEmails;
    m_strKey = rOther.m_strKey;
    m_vecstrBandwidths = rOther.m_vecstrBandwidths;
    m_vecGroups = rOther.m_vecGroups;
    // Has to follow the copy of m_vecMedias, since the medias copied from rOther must refer to
    // this session and not to rOther.
    PointMediasHere();
    return *this;
}

void CSdpLevelSession::PointMediasHere()
{
    for (unsigned u = 0; u < m_vecMedias.GetSize(); ++u)
    {
        m_vecMedias[u].SetSession(this);
    }
}

void CSdpLevelSession::DeleteKeyMgmts()
{
    DeleteAll(m_vecpKeyMgmts);
    DeleteAll(m_vecpKeyMgmtParams);
}

// Returns 4 with a cleared result when there is nothing to read, and otherwise the status of the
// last step taken. The object is reset first, so nothing from an earlier parse remains, even when
// this one fails.
int CSdpLevelSession::Parse(const char*& rpszStartPosition, int& rResult)
{
    QvAssert(rpszStartPosition != nullptr);
    Reset();
    rResult = 0;
    EParserType eType = eUNKNOWN_PARSER_TYPE;
    int nStatus = GetNextParserType(rpszStartPosition, eType, rResult);
    if (rResult == resFE_SDP_END_OF_DESCRIPTION)
    {
        rResult = 0;
        return 4;
    }
    if (nStatus != 1)
    {
        rResult = resFE_SDP_INVALID;
        return nStatus;
    }
    if (eType != eVERSION)
    {
        // Moves back over the type letter and its '=', so the caller gets the refused line from
        // its beginning.
        rpszStartPosition -= 2;
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    nStatus = m_version.Parse(rpszStartPosition, rResult);
    // Done before the first media is read, while the list is still empty and growing it copies
    // nothing.
    m_vecMedias.ReserveCapacity(CountMediaLines(rpszStartPosition));

    // After a line has been parsed, rResult alone decides whether to go on; nStatus is only kept
    // to be returned.
    while (QV_SUCCEEDED(rResult))
    {
        nStatus = GetNextParserType(rpszStartPosition, eType, rResult);
        // Running out of text is the normal end, so the result is cleared and what was read so far
        // stands.
        if (rResult == resFE_SDP_END_OF_DESCRIPTION)
        {
            rResult = 0;
            break;
        }
        if (nStatus != 1)
        {
            break;
        }
        int nLine = 0;
        switch (eType)
        {
        // A second "v=" begins another session description. The position goes back to its first
        // character and 1 is returned, so text holding several descriptions can be parsed one
        // after the other.
        case eVERSION: rpszStartPosition -= 2; return 1;
        case eORIGIN: nStatus = m_origin.Parse(rpszStartPosition, rResult); break;
        case eSESSION_NAME:
        {
            CSdpFieldSessionName name;
            nStatus = name.Parse(rpszStartPosition, rResult);
            // An empty name is not stored: m_sessionName keeps what Reset or an earlier "s=" line
            // left there.
            if (QV_SUCCEEDED(rResult) && !name.GetSessionName().IsEmpty())
            {
                m_sessionName = name;
            }
            break;
        }
        case eINFORMATION:
        case eURI:
        case eKEY:
        {
            // These three types share one path because each has a single text; e-mail and
            // bandwidth lines may repeat and go to lists.
            CString& rstr = eType == eINFORMATION ? m_strInformation : (eType == eURI ? m_strUri : m_strKey);
            nStatus = ParseLine(rpszStartPosition, rstr, nLine);
            rResult = nLine;
            break;
        }
        case eEMAIL:
            nStatus = ParseLine(rpszStartPosition, m_vecstrEmails, nLine);
            rResult = nLine;
            break;
        case eBANDWIDTH:
            nStatus = ParseLine(rpszStartPosition, m_vecstrBandwidths, nLine);
            rResult = nLine;
            break;
        case ePHONE: nStatus = ParsePhone(rpszStartPosition, rResult); break;
        case eCONNECTION: nStatus = m_connection.Parse(rpszStartPosition, rResult); break;
        case eTIME: nStatus = ParseTime(rpszStartPosition, rResult); break;
        case eATTRIBUTE: nStatus = ParseAttribute(rpszStartPosition, rResult); break;
        case eMEDIA: nStatus = ParseMediaAnnouncement(rpszStartPosition, rResult); break;
        default:
        {
            // A line of a type not handled above is read to move past it and then dropped, so it
            // does not end the parse. An unreadable one gives only a status of 0, which has to be
            // turned into a result because the loop looks at rResult.
            CString strDropped;
            nStatus = GetLine(rpszStartPosition, strDropped);
            if (nStatus == 0)
            {
                rResult = resFE_SDP_UNREADABLE_LINE;
            }
            break;
        }
        }
    }
    return nStatus;
}

// Expects the position just past "a=". Name status 1 means that a value follows the name and 3
// that the name stands alone; any other status is refused.
int CSdpLevelSession::ParseAttribute(const char*& rpsz, int& rResult)
{
    char szName[uTOKEN_BUFFER_SIZE];
    EAttributeType eType = eUNKNOWN_ATTRIBUTE_TYPE;
    const int nNameStatus = GetNextAttributeType(rpsz, eType, szName);
    if (nNameStatus != 1 && nNameStatus != 3)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    const bool bValue = nNameStatus == 1;
    switch (eType)
    {
    case eSENDONLY:
    case eRECVONLY:
    case eSENDRECV:
    case eINACTIVE:
        // Direction attributes are bare names, so "a=sendonly:x" is refused. When several appear,
        // the last one read replaces the others.
        if (bValue)
        {
            rResult = resFE_SDP_INVALID;
            return 0;
        }
        m_eDirection = eType;
        m_bSendDirection = true;
        return nNameStatus;
    case eKEY_MGMT:
    case eGROUP:
    {
        // Without a colon the next line would be read as the value: refused instead.
        if (!bValue)
        {
            rResult = resFE_SDP_INVALID;
            return 0;
        }
        if (eType == eKEY_MGMT)
        {
            return ParseKeyMgmt(rpsz, rResult);
        }
        return ParseElementIntoList(m_vecGroups, rpsz, rResult);
    }
    case eUNKNOWN_ATTRIBUTE_TYPE:
        // Attributes with unknown names are kept under the name as read, with or without a value,
        // so that Serialize can write them again.
        return CSdpFieldAttributeOther::ParseIntoList(m_vecOthers, szName, bValue, nNameStatus, rpsz, rResult);
    // A name that the parser knows but this switch does not list is refused, not kept among the
    // others.
    default: rResult = resFE_SDP_INVALID; return 0;
    }
}

// Stores two things for one attribute: a copy of the attribute itself and, if it can generate one,
// the parameter made from it. Nothing is stored when parsing fails.
int CSdpLevelSession::ParseKeyMgmt(const char*& rpsz, int& rResult)
{
    CSdpFieldAttributeKeyMgmt keyMgmt;
    const int nStatus = keyMgmt.Parse(rpsz, rResult);
    if (nStatus != 0 && QV_SUCCEEDED(rResult))
    {
        AddKeyMgmt(keyMgmt, keyMgmt.GetRole());
        CSdpKeyManagementParameter* pParam = keyMgmt.GenerateParameter();
        if (pParam != nullptr)
        {
            // The generated object is handed over without a copy, and from here on the list owns
            // it.
            QvCapAppendGrowing(m_vecpKeyMgmtParams, pParam);
        }
    }
    return nStatus;
}

int CSdpLevelSession::ParseMediaAnnouncement(const char*& rpsz, int& rResult)
{
    return ParseIntoList(m_vecMedias, rResult, [this, &rpsz, &rResult](CSdpLevelMedia& rMedia) {
        // Set before parsing, so the media already knows its session while its own lines are being
        // read.
        rMedia.SetSession(this);
        return rMedia.Parse(rpsz, rResult);
    });
}

int CSdpLevelSession::ParsePhone(const char*& rpsz, int& rResult)
{
    return ParseElementIntoList(m_vecPhones, rpsz, rResult);
}

int CSdpLevelSession::ParseTime(const char*& rpsz, int& rResult)
{
    return ParseElementIntoList(m_vecTimes, rpsz, rResult);
}

// Once one check fails, the checks joined by && after it are skipped, so later elements keep the
// validity they had before.
bool CSdpLevelSession::Validate()
{
    m_bIsValid = m_version.Validate();
    // Called for the effect on the fields themselves: their results do not count towards the
    // session, but Serialize later asks the origin whether it is valid.
    m_origin.Validate();
    m_sessionName.Validate();
    // A session-level connection is optional in SDP, so an invalid one does not fail the session.
    // A valid one must have exactly one address; with 2 the session becomes invalid.
    if (m_connection.Validate() && m_connection.GetNumberOfAddresses() != 1)
    {
        m_bIsValid = false;
    }
    m_bIsValid = m_bIsValid && ValidateEach(m_vecTimes);
    m_bIsValid = m_bIsValid && ValidateEach(m_vecOthers);
    m_bIsValid = m_bIsValid && ValidateEach(m_vecPhones);
    m_bIsValid = m_bIsValid && ValidateEach(m_vecMedias);
    for (unsigned u = 0; m_bIsValid && u < m_vecpKeyMgmts.GetSize(); ++u)
    {
        m_bIsValid = m_vecpKeyMgmts[u]->Validate();
    }
    m_bIsValid = m_bIsValid && ValidateEach(m_vecGroups);
    return m_bIsValid;
}

void CSdpLevelSession::Reset()
{
    CSdpParser::Reset();
    m_version.Reset();
    m_origin.Reset();
    m_sessionName.Reset();
    m_connection.Reset();
    m_eDirection = eUNKNOWN_ATTRIBUTE_TYPE;
    m_bSendDirection = false;
    m_vecTimes.EraseAll();
    m_vecOthers.EraseAll();
    m_vecMedias.EraseAll();
    m_vecPhones.EraseAll();
    m_vecstrEmails.EraseAll();
    m_vecstrBandwidths.EraseAll();
    m_vecGroups.EraseAll();
    m_strInformation = "";
    m_strUri = "";
    m_strKey = "";
    DeleteKeyMgmts();
}

// Writes the lines in the order SDP prescribes. Medias must come last, because attribute lines
// after an "m=" line belong to that media and no longer to the session.
void CSdpLevelSession::Serialize(CBlob& rBlob) const
{
    QvAssert(m_bIsValid);
    if (m_version.IsValid())
    {
        m_version.Serialize(rBlob);
    }
    if (m_origin.IsValid())
    {
        m_origin.Serialize(rBlob);
    }
    // Not guarded by a validity test like the two fields above, as SDP requires an "s=" line in
    // every description.
    m_sessionName.Serialize(rBlob);
    if (!m_strInformation.IsEmpty())
    {
        AppendText(rBlob, "i=");
        AppendText(rBlob, m_strInformation);
        AppendText(rBlob, "\r\n");
    }
    if (!m_strUri.IsEmpty())
    {
        AppendText(rBlob, "u=");
        AppendText(rBlob, m_strUri);
        AppendText(rBlob, "\r\n");
    }
    for (unsigned u = 0; u < m_vecstrEmails.GetSize(); ++u)
    {
        AppendText(rBlob, "e=");
        AppendText(rBlob, m_vecstrEmails[u]);
        AppendText(rBlob, "\r\n");
    }
    for (unsigned u = 0; u < m_vecPhones.GetSize(); ++u)
    {
        m_vecPhones[u].Serialize(rBlob);
    }
    if (m_connection.IsValid())
    {
        m_connection.Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecstrBandwidths.GetSize(); ++u)
    {
        AppendText(rBlob, "b=");
        AppendText(rBlob, m_vecstrBandwidths[u]);
        AppendText(rBlob, "\r\n");
    }
    for (unsigned u = 0; u < m_vecTimes.GetSize(); ++u)
    {
        m_vecTimes[u].Serialize(rBlob);
    }
    if (!m_strKey.IsEmpty())
    {
        AppendText(rBlob, "k=");
        AppendText(rBlob, m_strKey);
        AppendText(rBlob, "\r\n");
    }
    for (unsigned u = 0; u < m_vecpKeyMgmts.GetSize(); ++u)
    {
        if (m_vecpKeyMgmts[u]->IsValid())
        {
            m_vecpKeyMgmts[u]->Serialize(rBlob);
        }
    }
    // Both conditions are needed: the flag may be set while no direction is known, and a known
    // direction may have been silenced through SetSendDirection. The direction is written as an
    // attribute with a name and no value.
    if (m_bSendDirection && m_eDirection != eUNKNOWN_ATTRIBUTE_TYPE)
    {
        CSdpFieldAttributeOther direction;
        direction.SetName(GetAttributeTypeStrFromId(m_eDirection));
        if (direction.Validate())
        {
            direction.Serialize(rBlob);
        }
    }
    for (unsigned u = 0; u < m_vecOthers.GetSize(); ++u)
    {
        m_vecOthers[u].Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecGroups.GetSize(); ++u)
    {
        if (m_vecGroups[u].IsValid())
        {
            m_vecGroups[u].Serialize(rBlob);
        }
    }
    for (unsigned u = 0; u < m_vecMedias.GetSize(); ++u)
    {
        m_vecMedias[u].Serialize(rBlob);
    }
}

// Choosing a real direction also turns its sending on. Setting it to unknown leaves the flag
// alone, and Serialize then writes no direction. The medias are not touched.
void CSdpLevelSession::SetDirection(EAttributeType eDirection)
{
    QvAssert(eDirection == eUNKNOWN_ATTRIBUTE_TYPE || eDirection == eSENDRECV || eDirection == eSENDONLY ||
             eDirection == eRECVONLY || eDirection == eINACTIVE);
    m_eDirection = eDirection;
    if (eDirection != eUNKNOWN_ATTRIBUTE_TYPE)
    {
        m_bSendDirection = true;
    }
}

// Applies to the session and to the medias held now; one added later keeps its own setting.
void CSdpLevelSession::SetSendDirection(bool bSend)
{
    m_bSendDirection = bSend;
    for (unsigned u = 0; u < m_vecMedias.GetSize(); ++u)
    {
        m_vecMedias[u].SetSendDirection(bSend);
    }
}

void CSdpLevelSession::AddMedia(const CSdpLevelMedia& rMedia)
{
    if (QV_SUCCEEDED(QvCapAppendGrowing(m_vecMedias, rMedia)))
    {
        // Done only after a successful append: otherwise the last element would be a different
        // media, or on an empty list GetSize() - 1 would wrap around to a huge index.
        m_vecMedias[m_vecMedias.GetSize() - 1].SetSession(this);
    }
}

// Stores a copy, so the caller keeps its own object. The role is set on the copy because the
// original is const; if no copy can be made, nothing is added.
void CSdpLevelSession::AddKeyMgmt(const CSdpFieldAttributeKeyMgmt& rKeyMgmt,
                                  CSdpFieldAttributeKeyMgmt::EKeyManagementAttributeRole eRole)
{
    CSdpFieldAttributeKeyMgmt* pCopy = rKeyMgmt.GenerateCopy();
    if (pCopy != nullptr)
    {
        pCopy->SetRole(eRole);
        QvCapAppendGrowing(m_vecpKeyMgmts, pCopy);
    }
}

void CSdpLevelSession::AddKeyMgmtParam(const CSdpKeyManagementParameter& rParam)
{
    CSdpKeyManagementParameter* pCopy = rParam.GenerateCopy();
    if (pCopy != nullptr)
    {
        QvCapAppendGrowing(m_vecpKeyMgmtParams, pCopy);
    }
}

// Replaces both lists with deep copies in the same order, unlike the two Add methods above, which
// append.
void CSdpLevelSession::CopyKeyMgmtsFrom(const CVector<CSdpFieldAttributeKeyMgmt*>& rvecpKeyMgmts,
                                        const CVector<CSdpKeyManagementParameter*>& rvecpParams)
{
    // When the source is this session's own list, the deletion below would free the objects that
    // are about to be copied.
    if (&rvecpKeyMgmts == &m_vecpKeyMgmts)
    {
        return;
    }
    DeleteKeyMgmts();
    for (unsigned u = 0; u < rvecpKeyMgmts.GetSize(); ++u)
    {
        QvAssert(rvecpKeyMgmts[u] != nullptr);
        CSdpFieldAttributeKeyMgmt* pCopy = rvecpKeyMgmts[u] != nullptr ? rvecpKeyMgmts[u]->GenerateCopy() : nullptr;
        if (pCopy != nullptr)
        {
            QvCapAppendGrowing(m_vecpKeyMgmts, pCopy);
        }
    }
    for (unsigned u = 0; u < rvecpParams.GetSize(); ++u)
    {
        QvAssert(rvecpParams[u] != nullptr);
        if (rvecpParams[u] != nullptr)
        {
            AddKeyMgmtParam(*rvecpParams[u]);
        }
    }
}

// The mid must match exactly and be valid. With bCountDisabled false, a media with port 0, which
// SDP uses for a refused or disabled stream, is passed over even if its mid matches.
bool CSdpLevelSession::FindIdInMedias(const CString& rstrId, bool bCountDisabled) const
{
    for (unsigned u = 0; u < m_vecMedias.GetSize(); ++u)
    {
        const CSdpLevelMedia& rMedia = m_vecMedias[u];
        if (rMedia.GetMid().IsValid() && rMedia.GetMid().GetIdentificationTag() == rstrId &&
            (bCountDisabled || rMedia.GetMediaAnnouncement().GetPort() != 0))
        {
            return true;
        }
    }
    return false;
}

std::unordered_set<std::string> CSdpLevelSession::MidsOfMedias(bool bCountDisabled) const
{
    // The mids as FindIdInMedias matches them, gathered once for a walk over every group member.
    std::unordered_set<std::string> setMids;
    for (unsigned u = 0; u < m_vecMedias.GetSize(); ++u)
    {
        const CSdpLevelMedia& rMedia = m_vecMedias[u];
        const CString& rstrMid = rMedia.GetMid().GetIdentificationTag();
        if (rMedia.GetMid().IsValid() && (bCountDisabled || rMedia.GetMediaAnnouncement().GetPort() != 0))
        {
            // Built from text and length, just as the callers build the strings they look up.
            // Equal mids collapse into one entry.
            setMids.emplace(rstrMid.CStr(), rstrMid.GetSize());
        }
    }
    return setMids;
}

// Drops groups that cannot be relied on. One media without a valid mid is enough to remove all of
// them; otherwise a group stays if its semantics pass IsAnatSemantics and its tags all name a
// media. With mids 1 and 2, an ANAT group of "1 2" stays and one of "1 3" goes.
void CSdpLevelSession::ValidateGrouping()
{
    for (unsigned u = 0; u < m_vecMedias.GetSize(); ++u)
    {
        if (!m_vecMedias[u].GetMid().IsValid())
        {
            m_vecGroups.EraseAll();
            return;
        }
    }
    // Disabled medias count here, so port 0 alone does not cost a group its place; UpdateGroupsIds
    // is the stricter one.
    const std::unordered_set<std::string> setMids = MidsOfMedias(true);
    KeepOnly(m_vecGroups, [&setMids](const CSdpFieldAttributeGroup& rGroup) {
        bool bKeep = IsAnatSemantics(rGroup.GetSemantics().CStr());
        const CList<CString>& rTags = rGroup.GetIdentificationTags();
        for (const CString* pstr = rTags.GetFirst(); bKeep && pstr != nullptr; pstr = rTags.GetNext(pstr))
        {
            bKeep = setMids.count(std::string(pstr->CStr(), pstr->GetSize())) != 0;
        }
        return bKeep;
    });
}

// Removes the tags of medias that are missing or have port 0. If media 1 has port 5004 and media 2
// has port 0, a group of "1 2" becomes "1". The groups themselves stay, even when no tag is left.
void CSdpLevelSession::UpdateGroupsIds()
{
    const std::unordered_set<std::string> setMids = MidsOfMedias(false);
    for (unsigned u = 0; u < m_vecGroups.GetSize(); ++u)
    {
        CList<CString>& rTags = m_vecGroups[u].GetIdentificationTags();
        CString* pstr = rTags.GetLast();
        while (pstr != nullptr)
        {
            // Fetched before the erase, because pstr can no longer be used to step through the
            // list once its element is gone.
            CString* pstrPrevious = rTags.GetPrevious(pstr);
            if (setMids.count(std::string(pstr->CStr(), pstr->GetSize())) == 0)
            {
                rTags.Erase(pstr);
            }
            pstr = pstrPrevious;
        }
    }
}

// Gives the first group that has the mid as a member, or null. The pointer leads into m_vecGroups
// and must not be used after that list has changed.
const CSdpFieldAttributeGroup* CSdpLevelSession::FindGroupOfAMid(const CString& rstrId) const
{
    for (unsigned u = 0; u < m_vecGroups.GetSize(); ++u)
    {
        if (m_vecGroups[u].IsMember(rstrId))
        {
            return &m_vecGroups[u];
        }
    }
    return nullptr;
}
