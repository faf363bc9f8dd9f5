// Reads watcher-information documents (application/watcherinfo+xml) of a ".winfo"
// subscription, reports each valid watcher and follows the document versions.
#pragma once

#include "Framework/Basic/Result.h"
#include "Sce/SceCoreComponents/ISceSubscriber.h"

class CSipMessageBody;
class CXmlElement;
class ISceNotificationParserOwner;

extern const char* const pszWATCHERINFO_XML_NAMESPACE;  // "urn:ietf:params:xml:ns:watcherinfo"
extern const char* const pszXML_LANG_NAMESPACE;         // the namespace bound to the prefix "xml"

class CSceWatcherInfoParser
{
public:
    explicit CSceWatcherInfoParser(ISceNotificationParserOwner& rOwner);

    // Negative: the document is unusable (the NOTIFY gets 488). 0x40000001: a watcher list
    // was malformed; the watchers before it were reported.
    QvResult ProcessWatcherInfo(const CSipMessageBody* pBody);
    // A new subscription starts the versions again.
    void ResetVersion() { m_uNextVersion = 0; }
    unsigned int GetNextVersion() const { return m_uNextVersion; }

    static ISceSubscriberMgr::EWatcherStatus GetWatcherStatusCode(const char* pszStatus);
    static ISceSubscriberMgr::EWatcherEvent GetWatcherEventCode(const char* pszEvent);
    // False when either is null, else exact equality.
    static bool StringsAreEqual(const char* pszA, const char* pszB);

private:
    // Reports the valid watchers of one watcher-list element.
    void ProcessWatcherHelper(const CXmlElement* pWatcherList, unsigned int uVersion, bool& rbFirst, bool& rbReported);

    ISceNotificationParserOwner& m_rOwner;
    unsigned int m_uNextVersion;
};
