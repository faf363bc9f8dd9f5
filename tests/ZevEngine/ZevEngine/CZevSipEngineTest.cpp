#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "Framework/Cap/CString.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevSipEngine.h"

namespace
{
using namespace engine_test;

class CMwiListener : public IUaSspMwiMgr
{
public:
    void EvSubscriptionStatus(IUaSspMwi*, ISceSubscriberMgr::ESubscriptionStatus) override {}
    void EvMailboxStatus(IUaSspMwi*, const CMessageSummary&) override {}
};

class CComponents : public ISipComponentInstanceMgr
{
public:
    void EvSipComponentCreated(bool) override {}
    void EvSipComponentReleased(bool) override {}
};

TEST(CZevSipEngine, InitializeRefusesAMissingCollaboratorAndStartsNothing)
{
    CZezuzSettings settings;
    CMwiListener listener;
    CComponents components;
    CZevSipEngine* pEngine = new CZevSipEngine(&settings);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pEngine->Initialize(nullptr, nullptr, &listener, &components, nullptr, ""));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pEngine->Initialize(nullptr, nullptr, nullptr, &components, nullptr, ""));
    // Without a user configuration the network's start creates no component.
    pEngine->EvSipNetworkReady(1, 0, 0);
    pEngine->EvAccessPointConnected(1);
    EXPECT_FALSE(pEngine->HasMwiSubscription());
    EXPECT_FALSE(pEngine->HasBlindMwi());
    pEngine->Release();
}
}  // namespace
