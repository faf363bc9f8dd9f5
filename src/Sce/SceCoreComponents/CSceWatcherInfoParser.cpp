/*
 * Turns a watcher information XML document into calls on the subscriber manager.
 * ProcessWatcherInfo parses the body, checks the root element and its version, and hands each
 * watcher list to ProcessWatcherHelper, which reports one EvWatcherInfo for each usable watcher.
 * EvWatcherInfoUpdateDone closes the series if anything was reported. The only state kept between
 * documents is the next expected version, so one parser has to see the documents of a subscription
 * in order. The subscriber, manager and trace node are obtained from the owner.
 */
#include "Sce/SceCoreComponents/CSceWatcherInfoParser.h"

#include <string.h>

#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "Sce/SceCoreComponents/CSceParsedXmlDocument.h"
#include "Sce/SceCoreComponents/ISceNotificationParserOwner.h"
#include "SipStack/SipParser/CSipMessageBody.h"

const char* const pszWATCHERINFO_XML_NAMESPACE = "urn:ietf:params:xml:ns:watcherinfo";
// The xml prefix is bound to this namespace, so xml:lang has to be looked up with it and not by
// its plain name.
const char* const pszXML_LANG_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

namespace
{
// The position in this table is cast straight to EWatcherStatus, so the order must follow the
// enumeration: "waiting" at index 2 becomes the status with value 2.
const char* const apszWATCHER_STATUS[] = {"pending", "active", "waiting", "terminated"};
// Indexed in the same way for EWatcherEvent; a new name has to be inserted where its enumerator
// stands.
const char* const apszWATCHER_EVENT[] = {"subscribe", "approved", "deactivated", "probation",
                                         "rejected",  "timeout",  "giveup",      "noresource"};

// A decimal attribute; 0 when absent or not a number.
uint32_t DecimalAttribute(const CXmlElement* pElement, const char* pszName)
{
    const char* pszValue = CSceParsedXmlDocument::GetAttribute(pElement, pszName);
    int nResult = resFE_FAIL;
    uint32_t uValue =
        pszValue != nullptr ? static_cast<uint32_t>(QvStringToUint(pszValue, eBASE_10, &nResult, nullptr)) : 0;
    // nResult starts as a failure and is changed only by a conversion, so a missing attribute and
    // a malformed one both end up as 0.
    return QV_SUCCEEDED(nResult) ? uValue : 0;
}
}  // namespace

CSceWatcherInfoParser::CSceWatcherInfoParser(ISceNotificationParserOwner& rOwner) : m_rOwner(rOwner), m_uNextVersion(0)
{
}

// A null on either side counts as different, even when both are null, so absent attributes can be
// passed in unchecked. The comparison is case-sensitive.
bool CSceWatcherInfoParser::StringsAreEqual(const char* pszA, const char* pszB)
{
    return pszA != nullptr && pszB != nullptr && strcmp(pszA, pszB) == 0;
}

ISceSubscriberMgr::EWatcherStatus CSceWatcherInfoParser::GetWatcherStatusCode(const char* pszStatus)
{
    for (unsigned int i = 0; i < sizeof(apszWATCHER_STATUS) / sizeof(apszWATCHER_STATUS[0]); ++i)
    {
        if (StringsAreEqual(pszStatus, apszWATCHER_STATUS[i]))
        {
            return static_cast<ISceSubscriberMgr::EWatcherStatus>(i);
        }
    }
    // Reached for an absent attribute as well as an unknown word; ProcessWatcherHelper skips the
    // watcher in both cases.
    return ISceSubscriberMgr::eWATCHER_STATUS_INVALID;
}

ISceSubscriberMgr::EWatcherEvent CSceWatcherInfoParser::GetWatcherEventCode(const char* pszEvent)
{
    for (unsigned int i = 0; i < sizeof(apszWATCHER_EVENT) / sizeof(apszWATCHER_EVENT[0]); ++i)
    {
        if (StringsAreEqual(pszEvent, apszWATCHER_EVENT[i]))
        {
            return static_cast<ISceSubscriberMgr::EWatcherEvent>(i);
        }
    }
    return ISceSubscriberMgr::eWATCHER_EVENT_INVALID;
}

// Returns a failure if the document is unusable, resSW_WARNING if a watcher list was malformed,
// and resS_OK otherwise. With a warning, watchers from earlier lists have already been reported.
QvResult CSceWatcherInfoParser::ProcessWatcherInfo(const CSipMessageBody* pBody)
{
    ISceSubscriber* pSubscriber = m_rOwner.GetParserSubscriber();
    STraceNode& rstNode = m_rOwner.GetParserTraceNode();
    const CBlob* pContent = pBody != nullptr ? pBody->GetContent() : nullptr;
    // A missing body, missing content and content without data are all treated alike, before any
    // document is created.
    if (pContent == nullptr || pContent->GetData() == nullptr)
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessWatcherInfo-Cannot get the the Message body blob.",
                 pSubscriber);
        return resFE_FAIL;
    }
    CSceParsedXmlDocument document;
    if (!document.IsCreated())
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessWatcherInfo- Document creation has failed.", pSubscriber);
        return resFE_FAIL;
    }
    QvResult res = document.Parse(pContent->GetData(), pContent->GetSize());
    if (QV_FAILED(res))
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessWatcherInfo- failed to parse document %p (%x).", pSubscriber,
                 pBody, res);
        return res;
    }

    const CXmlElement* pRoot = document.GetRootElement();
    const char* pszState = CSceParsedXmlDocument::GetAttribute(pRoot, "state");
    const char* pszVersion = CSceParsedXmlDocument::GetAttribute(pRoot, "version");
    const bool bFull = StringsAreEqual(pszState, "full");
    // Starts as a failure so that a document without a version attribute is rejected below instead
    // of being taken as version 0.
    int nVersionResult = resFE_FAIL;
    const unsigned int uVersion =
        pszVersion != nullptr
            ? static_cast<unsigned int>(QvStringToUint(pszVersion, eBASE_10, &nVersionResult, nullptr))
            : 0;
    // The root must be a watcherinfo element in the right namespace, its state exactly "full" or
    // "partial", and its version a number.
    bool bMajorFailure = !CSceParsedXmlDocument::IsElement(pRoot, pszWATCHERINFO_XML_NAMESPACE, "watcherinfo") ||
                         (!bFull && !StringsAreEqual(pszState, "partial")) || QV_FAILED(nVersionResult);
    bool bRefreshNeeded = false;
    // Applies to full documents too. Once version 4 has been handled the next expected is 5, so a
    // repeated 4 or a late 3 is rejected.
    if (!bMajorFailure && uVersion < m_uNextVersion)
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessWatcherInfo-Invalid document version.", pSubscriber);
        bMajorFailure = true;
    }
    if (bMajorFailure)
    {
        QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessWatcherInfo- major failure in watcher info document.",
                 pSubscriber);
        // Leaves m_uNextVersion as it was, so a rejected document does not affect how the next one
        // is judged.
        return resFE_FAIL;
    }
    // A partial document that skips versions means that an update was lost.
    bRefreshNeeded = uVersion != m_uNextVersion && !bFull;
    // Moves on even after a gap. If 3 is expected and a partial 5 arrives, it is still processed,
    // a refresh is requested and 6 is expected next; a full 5 needs no refresh because it replaces
    // everything.
    m_uNextVersion = uVersion + 1;

    // Tells the manager where a full state begins. The flag is shared by all lists: a full
    // document with lists of two and one valid watchers reports true, false, false, while a
    // partial one reports only false.
    bool bFirst = bFull;
    bool bReported = false;
    bool bErrorMark = false;
    for (const CXmlElement* pList =
             CSceParsedXmlDocument::FirstChild(pRoot, pszWATCHERINFO_XML_NAMESPACE, "watcher-list");
         pList != nullptr; pList = pList->GetNextSibling())
    {
        const char* pszResource = CSceParsedXmlDocument::GetAttribute(pList, "resource");
        const char* pszPackage = CSceParsedXmlDocument::GetAttribute(pList, "package");
        if (pszResource == nullptr || pszPackage == nullptr)
        {
            QvTrace2(0, &rstNode, "CSceSubscriber(%p)::ProcessWatcherInfo-Invalid watcher element (%p, %p).",
                     pSubscriber, pszResource, pszPackage);
            // Ends the walk, so later lists are not read, but the steps after the loop still run
            // for what was reported before.
            bErrorMark = true;
            break;
        }
        ProcessWatcherHelper(pList, uVersion, bFirst, bReported);
    }
    ISceSubscriberMgr* pMgr = m_rOwner.GetParserManager();
    // Sent once for the whole document and not per list, and only if at least one watcher passed
    // the checks.
    if (bReported && pMgr != nullptr)
    {
        pMgr->EvWatcherInfoUpdateDone();
    }
    res = resS_OK;
    if (bErrorMark)
    {
        QvTrace4(0, &rstNode, "CSceSubscriber(%p)::ProcessWatcherInfo- There was an error on a watcher list.",
                 pSubscriber);
        res = resSW_WARNING;
    }
    // Comes last, so the watchers that did arrive are delivered before the owner is asked to fetch
    // the state again.
    if (bRefreshNeeded)
    {
        m_rOwner.RefreshAfterMissedUpdate(false);
    }
    return res;
}

// Both flags are references because their state has to carry over from one watcher list to the
// next.
void CSceWatcherInfoParser::ProcessWatcherHelper(const CXmlElement* pWatcherList, unsigned int /*uVersion*/,
                                                 bool& rbFirst, bool& rbReported)
{
    ISceSubscriber* pSubscriber = m_rOwner.GetParserSubscriber();
    STraceNode& rstNode = m_rOwner.GetParserTraceNode();
    for (const CXmlElement* pWatcher =
             CSceParsedXmlDocument::FirstChild(pWatcherList, pszWATCHERINFO_XML_NAMESPACE, "watcher");
         pWatcher != nullptr;
         pWatcher = CSceParsedXmlDocument::NextSibling(pWatcher, pszWATCHERINFO_XML_NAMESPACE, "watcher"))
    {
        // Zeroed for each watcher, so no value carries over from the previous one. The structure
        // lives only for this pass and its strings come from a document local to
        // ProcessWatcherInfo, so a manager must copy what it wants to keep.
        ISceSubscriberMgr::SWatcherInfo stInfo = {};
        stInfo.m_pszWatcherUri = pWatcher->GetValue();
        if (stInfo.m_pszWatcherUri == nullptr || stInfo.m_pszWatcherUri[0] == '\0')
        {
            QvTrace2(0, &rstNode,
                     "CSceSubscriber(%p)::ProcessWatcherHelper-ERROR: Watcher Uri cannot be found, this element is "
                     "ignored",
                     pSubscriber);
            continue;
        }
        stInfo.m_pszId = CSceParsedXmlDocument::GetAttribute(pWatcher, "id");
        stInfo.m_eStatus = GetWatcherStatusCode(CSceParsedXmlDocument::GetAttribute(pWatcher, "status"));
        stInfo.m_eEvent = GetWatcherEventCode(CSceParsedXmlDocument::GetAttribute(pWatcher, "event"));
        // These three are mandatory. A watcher skipped here leaves rbFirst alone, so if the first
        // watcher of a full document has no id, the second is still reported as first.
        if (stInfo.m_pszId == nullptr || stInfo.m_eStatus == ISceSubscriberMgr::eWATCHER_STATUS_INVALID ||
            stInfo.m_eEvent == ISceSubscriberMgr::eWATCHER_EVENT_INVALID)
        {
            QvTrace2(0, &rstNode,
                     "CSceSubscriber(%p)::ProcessWatcherHelper-ERROR: A mandatory element is not present or invalid, "
                     "this element is ignored",
                     pSubscriber);
            continue;
        }
        stInfo.m_pszDisplayName = CSceParsedXmlDocument::GetAttribute(pWatcher, "display-name");
        const char* pszLanguage = nullptr;
        // The language is optional: a failed lookup gives null and does not reject the watcher.
        stInfo.m_pszLanguage =
            QV_SUCCEEDED(pWatcher->GetAttribute(pszXML_LANG_NAMESPACE, "lang", pszLanguage)) ? pszLanguage : nullptr;
        stInfo.m_uDurationSubscribedS = DecimalAttribute(pWatcher, "duration-subscribed");
        stInfo.m_uExpirationS = DecimalAttribute(pWatcher, "expiration");
        // Asked for again with each watcher, so a change of manager made during an earlier report
        // is picked up.
        ISceSubscriberMgr* pMgr = m_rOwner.GetParserManager();
        if (pMgr != nullptr)
        {
            QvTrace4(0, &rstNode,
                     "CSceSubscriber(%p)::ProcessWatcherHelper- reporting ISceSubscriberMgr::EvWatcherInfo(%p, %p, %i)",
                     pSubscriber, pSubscriber, &stInfo, rbFirst);
            pMgr->EvWatcherInfo(pSubscriber, stInfo, rbFirst);
        }
        rbFirst = false;
        rbReported = true;
    }
}
