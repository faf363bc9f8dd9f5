/*
 * Parses the User-Agent header of a SIP response into one version object and serves what that
 * object says to callers on other threads. RegisterResponseReceived feeds the object. Each getter
 * reads it directly on the manager's own thread, and otherwise posts a waiting message carrying
 * the addresses of the caller's variables. EvMessageServiceMgrAwaken then fills those variables on
 * the manager's thread. A static pointer gives access to the instance, from its construction until
 * its release.
 */
#include "ZevEngine/ZevEngine/CZevServerCommManager.h"

#include <string>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "Framework/Basic/COwned.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"

#define TRACE_NODE (&g_stZevEngineCZevClientManager)

CZevServerCommManager* CZevServerCommManager::ms_pThis = nullptr;

CZevServerCommManager::CZevServerCommManager(IEComUnknown* pThread)
{
    ms_pThis = this;
    Activate(pThread);
}

CZevServerCommManager::~CZevServerCommManager()
{
    // If a second instance has replaced the pointer, destroying the older one leaves the newer one
    // reachable.
    if (ms_pThis == this)
    {
        ms_pThis = nullptr;
    }
}

void CZevServerCommManager::ReleaseSingletonInstance()
{
    // The local owner releases the object only when the function returns, after the pointer is
    // cleared, so Instance() gives null by the time that release runs.
    const COwnedByRelease<CZevServerCommManager> pThis(ms_pThis);
    ms_pThis = nullptr;
}

// A request, or a response without a User-Agent header, ends in UpdateFlags without any analysis.
// A header that is analysed but not recognised returns without that call.
void CZevServerCommManager::RegisterResponseReceived(const CSipPacket& rResponse)
{
    if (rResponse.IsRequest())
    {
        QvTrace2(0, TRACE_NODE,
                 "CZevServerCommManager(%p)::RegisterResponseReceived-The provided packet is not a response.",
                 static_cast<void*>(this));
        m_version.UpdateFlags();
        return;
    }
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rResponse.GetHeaderList().Get(eHDR_USER_AGENT, &res, 1);
    if (pHeader == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CZevServerCommManager(%p)::RegisterResponseReceived-No User-Agent header found.",
                 static_cast<void*>(this));
        m_version.UpdateFlags();
        return;
    }
    CBlob blobValue;
    pHeader->Serialize(blobValue);
    const char* pValue = reinterpret_cast<const char*>(blobValue.GetData());
    const size_t uLength = pValue != nullptr ? blobValue.GetSize() : 0;
    // The explicit length means the blob needs no terminator: 20 bytes give a string of size 20. A
    // null data pointer becomes an empty string, because std::string must not be built from null.
    const std::string strValue(pValue != nullptr ? pValue : "", uLength);
    QvTrace6(0, TRACE_NODE, "CZevServerCommManager(%p)::RegisterResponseReceived-Analyzing user agent header value: %s",
             static_cast<void*>(this), strValue.c_str());
    if (!m_version.AnalyzeUserAgent(strValue.data(), strValue.size()))
    {
        QvTrace4(0, TRACE_NODE, "CZevServerCommManager(%p)::RegisterResponseReceived-Response is not from ZEV server.",
                 static_cast<void*>(this));
        return;
    }
    QvTrace4(0, TRACE_NODE, "CZevServerCommManager(%p)::RegisterResponseReceived-ZEV server version %u.%u.%u found.",
             static_cast<void*>(this), m_version.GetMajor(), m_version.GetMinor(), m_version.GetPatch());
}

bool CZevServerCommManager::IsSipInfoCallthroughEnabled() const
{
    bool bEnabled = false;
    bool* pEnabled = &bEnabled;
    // The post waits, so the address of the local stays valid until the handler has written it. If
    // the post fails, the value is read directly and the initial false is not returned.
    if (IsCurrentExecutionContext() ||
        QV_FAILED(EventDrivenPosting::Post(*this, true, eMSG_IS_SIP_INFO_CALLTHROUGH_ENABLED, pEnabled)))
    {
        return m_version.IsSipInfoCallthroughEnabled();
    }
    return bEnabled;
}

const char* CZevServerCommManager::GetSipInfoFeatureString() const
{
    const char* pszFeature = nullptr;
    // The handler needs the address of the local pointer to set it. Only the pointer crosses
    // threads; the text is not copied here.
    const char** ppszFeature = &pszFeature;
    if (IsCurrentExecutionContext() ||
        QV_FAILED(EventDrivenPosting::Post(*this, true, eMSG_GET_SIP_INFO_FEATURE_STRING, ppszFeature)))
    {
        return m_version.GetSipInfoFeatureString();
    }
    return pszFeature;
}

void CZevServerCommManager::GetZevServerVersion(unsigned& ruMajor, unsigned& ruMinor, unsigned& ruPatch) const
{
    unsigned* puMajor = &ruMajor;
    unsigned* puMinor = &ruMinor;
    unsigned* puPatch = &ruPatch;
    // The three pointers must be posted in the order and with the types that the handler extracts.
    if (IsCurrentExecutionContext() ||
        QV_FAILED(EventDrivenPosting::Post(*this, true, eMSG_GET_ZEV_SERVER_VERSION, puMajor, puMinor, puPatch)))
    {
        ruMajor = m_version.GetMajor();
        ruMinor = m_version.GetMinor();
        ruPatch = m_version.GetPatch();
    }
}

void CZevServerCommManager::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_GET_ZEV_SERVER_VERSION:
    {
        unsigned* puMajor = nullptr;
        unsigned* puMinor = nullptr;
        unsigned* puPatch = nullptr;
        EventDrivenPosting::Extract(pParameters, puMajor, puMinor, puPatch);
        // This already runs on the manager's thread, so the call takes the direct branch and
        // writes into the waiting caller's variables instead of posting again.
        GetZevServerVersion(*puMajor, *puMinor, *puPatch);
        break;
    }
    case eMSG_IS_SIP_INFO_CALLTHROUGH_ENABLED:
    {
        bool* pEnabled = nullptr;
        EventDrivenPosting::Extract(pParameters, pEnabled);
        *pEnabled = m_version.IsSipInfoCallthroughEnabled();
        break;
    }
    case eMSG_GET_SIP_INFO_FEATURE_STRING:
    {
        const char** ppszFeature = nullptr;
        EventDrivenPosting::Extract(pParameters, ppszFeature);
        *ppszFeature = m_version.GetSipInfoFeatureString();
        break;
    }
    // Message numbers not handled here go to the base class with their parameters still
    // unextracted.
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}
