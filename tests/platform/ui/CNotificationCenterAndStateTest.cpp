#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/ui/CApplicationBadge.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CNotificationCenter.h"
#include "platform/ui/ITelephony.h"
#include "platform/ui/ImageHelpers.h"

using platform::ui::CApplicationState;
using platform::ui::CNotificationCenter;

namespace
{
// Observe writes here because the observer pointer is already used for a label; a test clears the
// list before it posts.
std::vector<std::string> gs_vecSeen;
void Observe(void* pObserver, const char* pszName, void* pObject)
{
    // The observer must point to a C string, since it is read as text: "a", "Changed" and object 7
    // give "a:Changed:7".
    gs_vecSeen.push_back(std::string(static_cast<const char*>(pObserver)) + ":" + pszName + ":" +
                         std::to_string(reinterpret_cast<intptr_t>(pObject)));
}
void ObserveAndRemoveSelf(void* pObserver, const char* pszName, void* pObject)
{
    Observe(pObserver, pszName, pObject);
    // Removal goes to the default center, so this callback fits only observers added there; it
    // happens while that center is still posting.
    CNotificationCenter::Default().RemoveObserver(pObserver);
}
}  // namespace

TEST(CNotificationCenter, ObserversOfANameAreCalledInOrderAndMayRemoveThemselves)
{
    CNotificationCenter center;
    char szA[] = "a";
    char szB[] = "b";
    center.AddObserver(szA, "Changed", &Observe);
    center.AddObserver(szB, "Changed", &Observe);
    center.AddObserver(szB, "Other", &Observe);
    gs_vecSeen.clear();
    center.Post("Changed", reinterpret_cast<void*>(intptr_t(7)));
    EXPECT_EQ((std::vector<std::string>{"a:Changed:7", "b:Changed:7"}), gs_vecSeen);
    // With a name given, only that registration goes: szB still observes "Other".
    center.RemoveObserver(szB, "Changed");
    EXPECT_EQ(1u, center.ObserverCount("Changed"));
    EXPECT_EQ(1u, center.ObserverCount("Other"));

    char szC[] = "c";
    CNotificationCenter::Default().AddObserver(szC, CApplicationState::ms_pszDID_CHANGE, &ObserveAndRemoveSelf);
    gs_vecSeen.clear();
    CApplicationState::Set(CApplicationState::eBACKGROUND);
    CApplicationState::Set(CApplicationState::eBACKGROUND);
    CApplicationState::Set(CApplicationState::eACTIVE);
    // The first Set posts and the observer removes itself, the second changes nothing, and the
    // third finds no observer left. The object is null, hence the 0.
    EXPECT_EQ((std::vector<std::string>{"c:ApplicationStateDidChange:0"}), gs_vecSeen);
    EXPECT_EQ(CApplicationState::eACTIVE, CApplicationState::Get());
}

TEST(ITelephony, TheDesktopHasNoCellularCallsAndTheFakeRaisesThem)
{
    platform::ui::CNoTelephony none;
    EXPECT_FALSE(none.IsAvailable());
    EXPECT_FALSE(none.HasCurrentCalls());
    platform::ui::CFakeTelephony fake;
    std::vector<platform::ui::ITelephony::ECallState> vecSeen;
    fake.SetCallEventHandler([&](platform::ui::ITelephony::ECallState e) { vecSeen.push_back(e); });
    fake.Raise(platform::ui::ITelephony::eINCOMING);
    EXPECT_TRUE(fake.HasCurrentCalls());
    fake.Raise(platform::ui::ITelephony::eDISCONNECTED);
    EXPECT_FALSE(fake.HasCurrentCalls());
    EXPECT_EQ(2u, vecSeen.size());
}

TEST(ImageHelpers, ScaleKeepsProportionsAndCropStaysInside)
{
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QImage scaled = platform::ui::ScaleToFit(image, 50, 50);
    // The tighter side decides: 50/200 is 0.25 and 50/100 is 0.5, so both sides shrink by 0.25 to
    // 50 x 25.
    EXPECT_EQ(QSize(50, 25), scaled.size());
    EXPECT_TRUE(platform::ui::ScaleToFit(QImage(), 10, 10).isNull());
    // The rectangle is cut at the image's edge: 200 - 160 leaves 40 and 100 - 80 leaves 20. One
    // that starts at 300, past the edge, gives a null image.
    EXPECT_EQ(QSize(40, 20), platform::ui::Crop(image, 160, 80, 100, 100).size());
    EXPECT_TRUE(platform::ui::Crop(image, 300, 0, 10, 10).isNull());
}

TEST(CApplicationBadge, ACountBelowZeroIsZeroAndOnlyAChangeIsPosted)
{
    using platform::ui::CApplicationBadge;
    using platform::ui::CNotificationCenter;
    // Sets a known start before the observer is added, so this call cannot be counted.
    CApplicationBadge::Set(0);
    int nPosts = 0;
    CNotificationCenter::Default().AddObserver(&nPosts, CApplicationBadge::ms_pszDID_CHANGE,
                                               [](void* p, const char*, void*) { ++*static_cast<int*>(p); });
    // -4 becomes 0, which is the current value, so nothing is posted.
    CApplicationBadge::Set(-4);
    EXPECT_EQ(0, CApplicationBadge::Get());
    EXPECT_EQ(0, nPosts);
    CApplicationBadge::Set(3);
    CApplicationBadge::Set(3);
    EXPECT_EQ(3, CApplicationBadge::Get());
    EXPECT_EQ(1, nPosts);
    CApplicationBadge::Set(0);
    EXPECT_EQ(2, nPosts);
    // The observer is a local variable's address and must be gone from the shared center before
    // the test returns.
    CNotificationCenter::Default().RemoveObserver(&nPosts);
}
