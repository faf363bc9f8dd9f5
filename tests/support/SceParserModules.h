// Test support for the subscriber's body parsers outside the engine (fuzz targets, benchmarks):
// the framework modules they need, started once with trace output off, and an owner whose
// manager callbacks do nothing unless a derived class says otherwise.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlDocument.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "Sce/SceCoreComponents/ISceNotificationParserOwner.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"

namespace test_support
{
inline bool InitializeParserModules()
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

class CParserOwner : public ISceNotificationParserOwner, public ISceSubscriberMgr
{
public:
    ISceSubscriber* GetParserSubscriber() override { return nullptr; }
    ISceSubscriberMgr* GetParserManager() override { return this; }
    STraceNode& GetParserTraceNode() override { return g_stSceSubscriber; }
    void RefreshAfterMissedUpdate(bool) override {}
    void EvSubscriptionStatus(ISceSubscriber*, ESubscriptionStatus) override {}
    void EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl*, const CSipMessageBody&) override {}
    void EvWatcherInfo(ISceSubscriber*, const SWatcherInfo&, bool) override {}
    void EvWatcherInfoUpdateDone() override {}
    void EvResourceListUpdate(const char*, CVector<CXmlElement*>&, bool) override {}
    void EvResourceListUpdateDone() override {}
    void EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo*) override {}
};
}  // namespace test_support
