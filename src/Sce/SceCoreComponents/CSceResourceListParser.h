// Reads resource-list meta-information (application/rlmi+xml, alone or as the root of a
// multipart/related body), reports each list and resource with the body of each instance,
// follows the list versions and descends into nested lists.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CMap.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Sce/SceCoreComponents/ISceSubscriber.h"

class CSipHeader;
class CSipMessageBody;
class CXmlElement;
class ISceNotificationParserOwner;

extern const char* const pszRL_XML_NAMESPACE;         // "urn:ietf:params:xml:ns:rlmi"
extern const char* const pszQUOTED_APPLICATION_RLMI;  // "\"application/rlmi+xml\""

class CSceResourceListParser
{
public:
    // Lists nested deeper than this are refused as a whole.
    static constexpr unsigned int ms_uMAX_NESTING_DEPTH = 4;

    explicit CSceResourceListParser(ISceNotificationParserOwner& rOwner);

    // Negative: the body is unusable (the NOTIFY gets 488); 0x40000001: a nested part failed.
    QvResult ProcessResourceList(const CSipMessageBody* pBody);
    // A new subscription starts every list's versions again.
    void ResetVersions() { m_mapListVersions.EraseAll(); }
    // The last accepted version of a list, 0 when unknown.
    unsigned int GetListVersion(const char* pszListUri) const;

    // A multipart/related Content-Type whose "type" parameter is the quoted RLMI media type.
    static bool IsRlmiMultipart(const CSipHeader* pContentType);
    static bool IsMediaType(const CSipHeader* pContentType, const char* pszType, const char* pszSubType);
    // "active" 3, "pending" 2, "terminated" 8, anything else 0; case-insensitive.
    static ISceSubscriberMgr::ESubscriptionStatus GetSubscriptionStatusHelper(const char* pszState);

private:
    class CCidIndex;

    QvResult ProcessResourceListHelper(const CSipMessageBody* pBody, unsigned int uDepth);
    QvResult ProcessRlmiHelper(const CSipMessageBody* pRlmi, const CSipMessageBody* pMultipart, unsigned int uDepth);
    QvResult ProcessRlmiResourceElementHelper(CCidIndex* pIndex, CXmlElement* pList,
                                              CVector<const CSipMessageBody*>& rvecpNested);
    void ProcessRlmiInstanceElementHelper(CCidIndex* pIndex, CXmlElement* pResource,
                                          ISceSubscriberMgr::SResourceListResourceInfo& rstInfo,
                                          CVector<const CSipMessageBody*>& rvecpNested);
    static void FindNameElementHelper(CXmlElement* pParent, CVector<CXmlElement*>& rvecpNames);
    static void DeleteInstances(ISceSubscriberMgr::SResourceListResourceInfo& rstInfo);

    ISceNotificationParserOwner& m_rOwner;
    CMap<CString, unsigned int> m_mapListVersions;
    bool m_bResourceListUpdated;
    bool m_bTooDeep;
};
