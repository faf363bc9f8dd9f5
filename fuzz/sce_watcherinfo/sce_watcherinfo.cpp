// Watcher-information documents on arbitrary input: the whole input is the document, read twice
// by a parser whose versions start at 0; every reported text is read to its end.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlDocument.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "Sce/SceCoreComponents/CSceWatcherInfoParser.h"
#include "Sce/SceCoreComponents/ISceNotificationParserOwner.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

namespace
{
size_t g_uSink = 0;

size_t Touch(const char* psz)
{
    return psz != nullptr ? strlen(psz) : 0;
}

class COwner : public ISceNotificationParserOwner, public ISceSubscriberMgr
{
public:
    ISceSubscriber* GetParserSubscriber() override { return nullptr; }
    ISceSubscriberMgr* GetParserManager() override { return this; }
    STraceNode& GetParserTraceNode() override { return g_stSceSubscriber; }
    void RefreshAfterMissedUpdate(bool) override { ++g_uSink; }
    void EvSubscriptionStatus(ISceSubscriber*, ESubscriptionStatus) override {}
    void EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl*, const CSipMessageBody&) override {}
    void EvWatcherInfo(ISceSubscriber*, const SWatcherInfo& rstInfo, bool) override
    {
        g_uSink += Touch(rstInfo.m_pszWatcherUri) + Touch(rstInfo.m_pszId) + Touch(rstInfo.m_pszDisplayName) +
                   Touch(rstInfo.m_pszLanguage) + rstInfo.m_eStatus + rstInfo.m_eEvent;
    }
    void EvWatcherInfoUpdateDone() override { ++g_uSink; }
    void EvResourceListUpdate(const char*, CVector<CXmlElement*>&, bool) override {}
    void EvResourceListUpdateDone() override {}
    void EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo*) override {}
};

bool Initialize()
{
    InitializeQvTrace();
    QvTraceSetNewOutputHandler(nullptr);
    InitializeCString();
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    return QV_SUCCEEDED(InitializeECom()) && QV_SUCCEEDED(InitializeCXmlParserExpat()) &&
           QV_SUCCEEDED(InitializeCXmlDocument()) && QV_SUCCEEDED(InitializeCXmlElement());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* puData, size_t uSize)
{
    static const bool s_bReady = Initialize();
    if (!s_bReady || uSize > 0x10000)
    {
        return 0;
    }
    CSipHeader* pType = new CSipHeader(eHDR_CONTENT_TYPE);
    CRawHeader* pRaw = new CRawHeader();
    pRaw->AppendText("application/watcherinfo+xml", 27);
    pType->SetRawHeader(pRaw);
    pType->Parse(0);
    CBlob payload;
    if (uSize != 0)
    {
        payload.Append(puData, static_cast<unsigned int>(uSize));
    }
    CSipMessageBody body;
    body.ParseContent(*pType, &payload);
    body.SetExternalMimeHeaders(pType, nullptr);
    COwner owner;
    CSceWatcherInfoParser parser(owner);
    parser.ProcessWatcherInfo(&body);
    parser.ProcessWatcherInfo(&body);
    return 0;
}
