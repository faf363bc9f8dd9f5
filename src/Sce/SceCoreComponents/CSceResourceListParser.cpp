/*
 * Turns the resource list (RLMI) body of a NOTIFY into reports to the subscriber manager. The RLMI
 * document is located either as the whole body or as the root of a multipart/related body, then
 * parsed, checked against the last version stored for its list URI, and reported list first, then
 * resource by resource. Instances point to their parts by Content-ID; a part that is itself a list
 * is queued and goes through the same path, one level deeper, once the enclosing list is finished.
 * The versions persist from one body to the next, while two flags carry "something was reported"
 * and "nested too deep" across the recursion.
 */
#include "Sce/SceCoreComponents/CSceResourceListParser.h"

#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "Sce/SceCoreComponents/CSceParsedXmlDocument.h"
#include "Sce/SceCoreComponents/ISceNotificationParserOwner.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CMailboxUri.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

const char* const pszRL_XML_NAMESPACE = "urn:ietf:params:xml:ns:rlmi";
// The quotes belong to the value, since the type parameter is compared as a token that still has
// them.
const char* const pszQUOTED_APPLICATION_RLMI = "\"application/rlmi+xml\"";

ISceSubscriberMgr::SResourceListResourceInfo::SResourceListResourceInfo()
    : m_pszResourceUri(nullptr), m_pszListUri(nullptr)
{
}

// Does not free the instance entries that m_vecpInstances points to; DeleteInstances() has to run
// first or they leak.
ISceSubscriberMgr::SResourceListResourceInfo::~SResourceListResourceInfo()
{
}

// The parts of one multipart body by Content-ID, built once on the first look-up so that a list
// of n resources whose instances name parts costs n look-ups, not n scans of every part.
class CSceResourceListParser::CCidIndex
{
public:
    // Only stores the pointer, so an index that is not used costs nothing. The multipart may be
    // null, in which case each look-up gives null, and it must outlive the index, which keeps
    // pointers into it.
    explicit CCidIndex(const CSipMessageBody* pMultipart) : m_pMultipart(pMultipart), m_bBuilt(false) {}

    const CSipMessageBody* FindBodyByCid(const char* pszCid)
    {
        if (m_pMultipart == nullptr || pszCid == nullptr)
        {
            return nullptr;
        }
        Build();
        std::string strCid(pszCid);
        if (strCid.size() >= 1 && strCid.front() == '"')
        {
            strCid.erase(0, 1);
        }
        // The size is tested again because the erase above may have emptied the string, as it does
        // for a lone quote, and back() on an empty string is undefined. Each end is stripped on
        // its own.
        if (strCid.size() >= 1 && strCid.back() == '"')
        {
            strCid.pop_back();
        }
        CMailboxUri cid;
        const char* pcPos = strCid.c_str();
        if (QV_FAILED(cid.Parse(IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED, pcPos)))
        {
            return nullptr;
        }
        auto it = m_mapParts.find(cid.GetLocalPart().CStr());
        if (it == m_mapParts.end())
        {
            return nullptr;
        }
        for (const SPart& rstPart : it->second)
        {
            if (rstPart.m_pId->IsEquivalent(cid))
            {
                return rstPart.m_pBody;
            }
        }
        return nullptr;
    }

private:
    struct SPart
    {
        const CMailboxUri* m_pId;  // the part's parsed Content-ID
        const CSipMessageBody* m_pBody;
    };

    // Relies on FindBodyByCid() having ruled out a null multipart.
    void Build()
    {
        if (m_bBuilt)
        {
            return;
        }
        // Set before the scan, so a multipart where no part has a usable Content-ID is not scanned
        // again at each look-up.
        m_bBuilt = true;
        for (unsigned int i = 0; i < m_pMultipart->GetNbSipMessageBodies(); ++i)
        {
            const CSipMessageBody* pPart = m_pMultipart->GetSipMessageBody(i);
            const CHeaderList* pHeaders = pPart != nullptr ? pPart->GetExternalMimeHeaders() : nullptr;
            QvResult res = resS_OK;
            const CSipHeader* pId = pHeaders != nullptr ? pHeaders->Get(eHDR_CONTENT_ID, &res, 0) : nullptr;
            // A part without a readable Content-ID cannot be named by an instance, so it is left
            // out rather than failing the index.
            if (pId == nullptr || QV_FAILED(res))
            {
                continue;
            }
            const CMailboxUri& rId = pId->GetMailboxUri();
            // Parts keep document order within a local part, so the first equivalent one wins.
            m_mapParts[rId.GetLocalPart().CStr()].push_back(SPart{&rId, pPart});
        }
    }

    const CSipMessageBody* m_pMultipart;
    bool m_bBuilt;
    std::unordered_map<std::string, std::vector<SPart>> m_mapParts;
};

CSceResourceListParser::CSceResourceListParser(ISceNotificationParserOwner& rOwner)
    : m_rOwner(rOwner), m_bResourceListUpdated(false), m_bTooDeep(false)
{
}

// Gives 0 for a list with no stored version, the same value that
// ProcessRlmiResourceElementHelper() takes as "nothing seen yet".
unsigned int CSceResourceListParser::GetListVersion(const char* pszListUri) const
{
    const unsigned int* puVersion = m_mapListVersions.FindPtr(CString(pszListUri));
    return puVersion != nullptr ? *puVersion : 0;
}

// A null pszType accepts any main type, so only the subtype is checked. The comparison ignores
// case, and a missing header matches nothing.
bool CSceResourceListParser::IsMediaType(const CSipHeader* pContentType, const char* pszType, const char* pszSubType)
{
    if (pContentType == nullptr)
    {
        return false;
    }
    const CSipHeader::STokenForm& rstForm = pContentType->GetTokenForm();
    return (pszType == nullptr || rstForm.m_tok1.CaseInsCmp(pszType) == 0) &&
           rstForm.m_tok2.CaseInsCmp(pszSubType) == 0;
}

// Matches for instance multipart/related;type="application/rlmi+xml". It serves twice: to accept
// the outer body, and to tell a nested list from an ordinary document among an instance's parts.
bool CSceResourceListParser::IsRlmiMultipart(const CSipHeader* pContentType)
{
    if (!IsMediaType(pContentType, "multipart", "related"))
    {
        return false;
    }
    QvResult res = resS_OK;
    const CToken* pType = pContentType->GetParam("type", &res);
    return pType != nullptr && *pType == pszQUOTED_APPLICATION_RLMI;
}

// A missing or unknown state maps to waiting for a retry, not to terminated, so an unexpected word
// does not end a resource for the manager.
ISceSubscriberMgr::ESubscriptionStatus CSceResourceListParser::GetSubscriptionStatusHelper(const char* pszState)
{
    if (pszState == nullptr)
    {
        return ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY;
    }
    if (QvStringCaseCompare(pszState, "active") == 0)
    {
        return ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED;
    }
    if (QvStringCaseCompare(pszState, "pending") == 0)
    {
        return ISceSubscriberMgr::eSUBSCRIPTION_PENDING;
    }
    if (QvStringCaseCompare(pszState, "terminated") == 0)
    {
        return ISceSubscriberMgr::eSUBSCRIPTION_TERMINATED;
    }
    return ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY;
}

QvResult CSceResourceListParser::ProcessResourceList(const CSipMessageBody* pBody)
{
    // Cleared for each new body, since the flag is a member and would otherwise refuse every body
    // after one that was too deep. It exists because ProcessRlmiHelper() turns nested failures
    // into a warning, which would hide this one.
    m_bTooDeep = false;
    QvResult res = ProcessResourceListHelper(pBody, 0);
    // Too deep a nesting refuses the whole body, whatever the outer lists gave.
    return m_bTooDeep ? resFE_FAIL : res;
}

QvResult CSceResourceListParser::ProcessResourceListHelper(const CSipMessageBody* pBody, unsigned int uDepth)
{
    ISceSubscriber* pSubscriber = m_rOwner.GetParserSubscriber();
    STraceNode& rstNode = m_rOwner.GetParserTraceNode();
    const CSipHeader* pContentType = pBody != nullptr ? pBody->GetContentType() : nullptr;
    QvResult res = resFE_FAIL;
    // The outer body has depth 0 and each nested list adds one. A body at exactly
    // ms_uMAX_NESTING_DEPTH is still processed; the next level is refused.
    if (uDepth > ms_uMAX_NESTING_DEPTH)
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessResourceList- resource lists nested too deep in %p.",
                 pSubscriber, pBody);
        m_bTooDeep = true;
    }
    else if (pContentType == nullptr)
    {
        QvTrace2(0, &rstNode,
                 "CSceSubscriber(%p)::ProcessResourceList- can not get valid Content-Type header (%p) from %p.",
                 pSubscriber, pContentType, pBody);
    }
    else if (IsMediaType(pContentType, nullptr, "rlmi+xml"))
    {
        // A bare RLMI document has no sibling parts, so there is no multipart to resolve cid
        // attributes in and its instances are reported without bodies.
        res = ProcessRlmiHelper(pBody, nullptr, uDepth);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessResourceList- failed to process RLMI message body %p.",
                     pSubscriber, pBody);
        }
    }
    else
    {
        const CSipMessageBody* pRoot = nullptr;
        if (IsRlmiMultipart(pContentType))
        {
            QvResult resParam = resS_OK;
            // The start parameter names the root part by its Content-ID; without it the root is
            // the first part. A start that matches no part leaves pRoot null and the body fails,
            // with no fallback to the first part.
            const CToken* pStart = pContentType->GetParam("start", &resParam);
            if (pStart != nullptr)
            {
                CCidIndex index(pBody);
                pRoot = index.FindBodyByCid(pStart->CStr());
            }
            else
            {
                pRoot = pBody->GetSipMessageBody(0);
            }
        }
        if (pRoot != nullptr && IsMediaType(pRoot->GetContentType(), "application", "rlmi+xml"))
        {
            res = ProcessRlmiHelper(pRoot, pBody, uDepth);
            if (QV_FAILED(res))
            {
                QvTrace2(
                    0, &rstNode,
                    "CSceSubscriber(%p)::ProcessResourceList- failed to process RLMI message body %p in multipart %p.",
                    pSubscriber, pRoot, pBody);
            }
        }
        if (QV_FAILED(res))
        {
            QvTrace2(0, &rstNode,
                     "CSceSubscriber(%p)::ProcessResourceList- failed to process multipart RLMI message body %p.",
                     pSubscriber, pBody);
        }
    }
    // The innermost call gets here first and clears the flag, so the enclosing call does not
    // announce the same update again. An outer list with one nested list thus gives one
    // announcement, after both are reported; a second nested list that reports something sets the
    // flag again and gives another.
    if (m_bResourceListUpdated)
    {
        m_bResourceListUpdated = false;
        ISceSubscriberMgr* pMgr = m_rOwner.GetParserManager();
        if (pMgr != nullptr)
        {
            pMgr->EvResourceListUpdateDone();
        }
    }
    return res;
}

// Returns a failure only when the document cannot be read or its root is not a list. Once the root
// is accepted, what goes wrong further down is lowered to a warning.
QvResult CSceResourceListParser::ProcessRlmiHelper(const CSipMessageBody* pRlmi, const CSipMessageBody* pMultipart,
                                                   unsigned int uDepth)
{
    ISceSubscriber* pSubscriber = m_rOwner.GetParserSubscriber();
    STraceNode& rstNode = m_rOwner.GetParserTraceNode();
    const CBlob* pContent = pRlmi->GetContent();
    if (pContent == nullptr || pContent->GetData() == nullptr)
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessRlmiHelper- %p has no body.", pSubscriber, pRlmi);
        return resFE_FAIL;
    }
    // Local to this call, so the name elements and URI strings given to the manager must not be
    // kept by it after its callback returns.
    CSceParsedXmlDocument document;
    if (!document.IsCreated())
    {
        return resFE_FAIL;
    }
    QvResult res = document.Parse(pContent->GetData(), pContent->GetSize());
    if (QV_FAILED(res))
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessRlmiHelper- failed to parse document %p (%x).", pSubscriber,
                 pRlmi, res);
        return res;
    }
    CXmlElement* pRoot = document.GetRootElement();
    if (!CSceParsedXmlDocument::IsElement(pRoot, pszRL_XML_NAMESPACE, "list"))
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessRlmiHelper- wrong root element (%p).", pSubscriber, pRoot);
        return resFE_FAIL;
    }
    CCidIndex index(pMultipart);
    // Filled while the resources are walked and processed only afterwards, so the manager hears of
    // the enclosing list and all its resources before any nested list. The pointers are into the
    // multipart, which outlives this call.
    CVector<const CSipMessageBody*> vecpNested;
    res = ProcessRlmiResourceElementHelper(pMultipart != nullptr ? &index : nullptr, pRoot, vecpNested);
    // Once one branch is too deep the remaining nested lists are skipped, since the whole body
    // will be refused. Keeping the worst result stops a later good list from hiding an earlier
    // failure.
    for (unsigned int i = 0; i < vecpNested.GetSize() && !m_bTooDeep; ++i)
    {
        res = QvRGetWorstOf(res, ProcessResourceListHelper(vecpNested[i], uDepth + 1));
    }
    if (QV_FAILED(res))
    {
        // The lists that did parse were reported: the NOTIFY is still accepted.
        QvTrace4(0, &rstNode, "CSceSubscriber(%p)::ProcessRlmiHelper- failed to process a part of %p (%x).",
                 pSubscriber, pRlmi, res);
        res = resSW_WARNING;
    }
    return res;
}

// Reports one list and its resources. A version already seen returns success without any report; a
// list where no resource has a uri returns a failure and its version is not stored.
QvResult CSceResourceListParser::ProcessRlmiResourceElementHelper(CCidIndex* pIndex, CXmlElement* pList,
                                                                  CVector<const CSipMessageBody*>& rvecpNested)
{
    ISceSubscriber* pSubscriber = m_rOwner.GetParserSubscriber();
    STraceNode& rstNode = m_rOwner.GetParserTraceNode();
    const char* pszListUri = CSceParsedXmlDocument::GetAttribute(pList, "uri");
    const char* pszVersion = CSceParsedXmlDocument::GetAttribute(pList, "version");
    // Starts as a failure, so a missing version attribute is rejected by the same test as one that
    // is not a number.
    int nVersionResult = resFE_FAIL;
    const unsigned int uVersion =
        pszVersion != nullptr
            ? static_cast<unsigned int>(QvStringToUint(pszVersion, eBASE_10, &nVersionResult, nullptr))
            : 0;
    if (pszListUri == nullptr || QV_FAILED(nVersionResult))
    {
        return resFE_FAIL;
    }
    const CString strListUri(pszListUri);
    // The second argument asks for the entry to be created when the list is new, so null here
    // means that the allocation failed, not that the list is unknown.
    const unsigned int* puStored = m_mapListVersions.FindPtr(strListUri, true);
    if (puStored == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Copied now because the manager's callbacks below may change the map and leave puStored
    // dangling.
    const unsigned int uStored = *puStored;
    // With 5 stored, versions 4 and 5 are dropped and 6 goes on. A stored 0 means nothing was
    // seen, so any first version is accepted. The test applies to full state as well.
    if (uStored != 0 && uVersion <= uStored)
    {
        QvTrace4(0, &rstNode, "CSceSubscriber(%p)::ProcessRlmiResourceElementHelper- version %u of %s already seen.",
                 pSubscriber, uVersion, pszListUri);
        return resS_OK;
    }

    ISceSubscriberMgr* pMgr = m_rOwner.GetParserManager();
    CVector<CXmlElement*> vecpNames;
    FindNameElementHelper(pList, vecpNames);
    const bool bFull = CSceParsedXmlDocument::GetAttribute(pList, "fullState") != nullptr &&
                       CString(CSceParsedXmlDocument::GetAttribute(pList, "fullState")) == "true";
    if (pMgr != nullptr)
    {
        pMgr->EvResourceListUpdate(pszListUri, vecpNames, bFull);
    }
    m_bResourceListUpdated = true;
    // A partial update only makes sense on top of the version just before it. With 3 stored, a
    // partial 4 is fine but a partial 5 means that 4 was missed; on a new list, a partial 1 is
    // fine and a partial 7 is not. Full state replaces everything, so a gap does not matter.
    const bool bRefreshNeeded = !bFull && uStored + 1 != uVersion;

    QvResult res = resFE_FAIL;
    ISceSubscriberMgr::SResourceListResourceInfo stInfo;
    for (CXmlElement* pResource = CSceParsedXmlDocument::FirstChild(pList, pszRL_XML_NAMESPACE, "resource");
         pResource != nullptr;
         pResource = CSceParsedXmlDocument::NextSibling(pResource, pszRL_XML_NAMESPACE, "resource"))
    {
        const char* pszResourceUri = CSceParsedXmlDocument::GetAttribute(pResource, "uri");
        if (pszResourceUri == nullptr)
        {
            continue;
        }
        // The same stInfo serves all resources, so the names of the previous one must go first;
        // its instances were already removed by DeleteInstances().
        stInfo.m_vecpNames.Erase(0, stInfo.m_vecpNames.GetSize());
        ProcessRlmiInstanceElementHelper(pIndex, pResource, stInfo, rvecpNested);
        stInfo.m_pszResourceUri = pszResourceUri;
        stInfo.m_pszListUri = pszListUri;
        FindNameElementHelper(pResource, stInfo.m_vecpNames);
        // Fetched again for each resource, so that a manager replaced or cleared during the
        // previous report is not called through an old pointer.
        pMgr = m_rOwner.GetParserManager();
        if (pMgr != nullptr)
        {
            pMgr->EvResourceListItemUpdate(pSubscriber, &stInfo);
        }
        // Runs even without a manager, as the entries were allocated either way. They are valid
        // only during the report.
        DeleteInstances(stInfo);
        res = resS_OK;
    }
    // The version is stored after the reports, and only if at least one resource was handled;
    // otherwise the same version would still be accepted next time.
    if (QV_SUCCEEDED(res))
    {
        // Looked up again: a manager may have started a new subscription from a report.
        unsigned int* puVersion = m_mapListVersions.FindPtr(strListUri, true);
        if (puVersion != nullptr)
        {
            *puVersion = uVersion;
        }
    }
    // Left to the end, when the new version is stored and no report of this list is still to come.
    if (bRefreshNeeded)
    {
        m_rOwner.RefreshAfterMissedUpdate(true);
    }
    return res;
}

// Builds one entry for each instance that has both an id and a state. Nested lists are not opened
// here, only added to rvecpNested.
void CSceResourceListParser::ProcessRlmiInstanceElementHelper(CCidIndex* pIndex, CXmlElement* pResource,
                                                              ISceSubscriberMgr::SResourceListResourceInfo& rstInfo,
                                                              CVector<const CSipMessageBody*>& rvecpNested)
{
    for (CXmlElement* pInstance = CSceParsedXmlDocument::FirstChild(pResource, pszRL_XML_NAMESPACE, "instance");
         pInstance != nullptr;
         pInstance = CSceParsedXmlDocument::NextSibling(pInstance, pszRL_XML_NAMESPACE, "instance"))
    {
        const char* pszId = CSceParsedXmlDocument::GetAttribute(pInstance, "id");
        const char* pszState = CSceParsedXmlDocument::GetAttribute(pInstance, "state");
        if (pszId == nullptr || pszState == nullptr)
        {
            continue;
        }
        const CSipMessageBody* pBody = nullptr;
        const char* pszCid = CSceParsedXmlDocument::GetAttribute(pInstance, "cid");
        // Only an active instance gets its part looked up; for the others the cid is ignored and
        // the body stays null.
        if (pIndex != nullptr && pszCid != nullptr && QvStringCaseCompare(pszState, "active") == 0)
        {
            const CSipMessageBody* pPart = pIndex->FindBodyByCid(pszCid);
            if (pPart != nullptr && IsRlmiMultipart(pPart->GetContentType()))
            {
                // The entry of a nested list keeps a null body, since its content reaches the
                // manager through the nested list's own reports. A cid that matches no part also
                // ends with a null body, by the other branch.
                rvecpNested.Append(pPart);
            }
            else
            {
                pBody = pPart;
            }
        }
        ISceSubscriberMgr::SResourceListInstanceInfo* pstEntry = new (std::nothrow)
            ISceSubscriberMgr::SResourceListInstanceInfo{pszId, GetSubscriptionStatusHelper(pszState), pBody};
        // On failure the entry is freed here because the vector did not take it; deleting null is
        // harmless. The resource is still reported, with one instance fewer.
        if (pstEntry == nullptr || QV_FAILED(rstInfo.m_vecpInstances.Append(pstEntry)))
        {
            delete pstEntry;
        }
    }
}

// Walks direct children only, so the names of a list's resources do not mix with those of the list
// itself. It appends without clearing, which is why the caller empties a reused vector.
void CSceResourceListParser::FindNameElementHelper(CXmlElement* pParent, CVector<CXmlElement*>& rvecpNames)
{
    for (CXmlElement* pName = CSceParsedXmlDocument::FirstChild(pParent, pszRL_XML_NAMESPACE, "name"); pName != nullptr;
         pName = CSceParsedXmlDocument::NextSibling(pName, pszRL_XML_NAMESPACE, "name"))
    {
        rvecpNames.Append(pName);
    }
}

void CSceResourceListParser::DeleteInstances(ISceSubscriberMgr::SResourceListResourceInfo& rstInfo)
{
    for (unsigned int i = 0; i < rstInfo.m_vecpInstances.GetSize(); ++i)
    {
        delete rstInfo.m_vecpInstances[i];
    }
    // Emptied after the deletes so that no dangling pointer is left for the next resource or a
    // second call.
    rstInfo.m_vecpInstances.Erase(0, rstInfo.m_vecpInstances.GetSize());
}
