// The Dial tab's model on the test clock, keys pressed as the screen forwards them: long presses
// recall speed dial, voicemail and "+", the erase key repeats, the call key redials only when
// registered, the hidden codes, the badge and the contact label.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FakeManagerDelegate.h"
#include "Framework/Kernel/CTestClock.h"
#include "app/Contacts/CContactIndex.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "platform/addressbook/CMemoryAddressBook.h"
#include "platform/ui/CRunLoop.h"

namespace
{
// Checks CDialPadModel by sending it the key-down and key-up calls of a screen, then reading its
// text and the calls recorded by the fake delegate. The environment's functions read the fixture's
// members when called, so a case can change the voicemail number, registration or speed dial after
// SetUp. Time passes only through Advance, which moves the test clock and then runs what is due on
// the main run loop. The manager is one instance for the whole process, so it is reset before and
// after each case.
class DialPad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Manager().Reset();
        Manager().setDelegate(&m_delegate);
        SDialPadEnvironment st;
        st.fnVoicemailNumber = [this] { return m_strVoicemail; };
        st.fnAccountName = [] { return QStringLiteral("Office"); };
        // The flag records that the model asked for the extra options; the hidden code case reads
        // it.
        st.fnShowExtraAccountOptions = [this] {
            m_bExtraOptions = true;
            return true;
        };
        st.fnRegistrationState = [this] { return m_nRegistration; };
        st.fnSpeedDial = [this](unsigned uEntry) {
            const auto it = m_mapSpeedDial.find(uEntry);
            return it == m_mapSpeedDial.end() ? QString() : it->second;
        };
        m_pPad = std::make_unique<CDialPadModel>(st);
    }
    void TearDown() override
    {
        // The model goes first, as its functions point into this fixture. The manager outlives the
        // fixture, so it must also let go of m_delegate before that member is destroyed.
        m_pPad.reset();
        Manager().Reset();
        Manager().setDelegate(nullptr);
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }
    void Advance(uint64_t uMs)
    {
        // Step by step, so that repeating performs run at each of their instants.
        for (uint64_t i = 0; i < uMs; ++i)
        {
            m_clock.AdvanceMs(1);
            // Due work runs here on the test's own thread, so its effect can be checked as soon as
            // Advance returns.
            platform::ui::CRunLoop::Main().RunDue();
        }
    }
    // No time passes between down and up, so a tap cannot become a long press. Each char is taken
    // as Latin-1, which rules out keys such as U+2731.
    void Tap(const char* pszKeys)
    {
        for (const char* p = pszKeys; *p != '\0'; ++p)
        {
            const QString strKey = QString(QLatin1Char(*p));
            m_pPad->buttonPressedDownDigit(strKey);
            m_pPad->buttonPressedDigit(strKey);
        }
    }
    // The delegate also records other calls, such as "playSound 12"; leaving them out lets a case
    // compare the whole list. Nothing is cleared, so later checks see earlier dials too.
    std::vector<std::string> Dials() const
    {
        std::vector<std::string> vec;
        for (const std::string& rstr : m_delegate.vecCalls)
        {
            if (rstr.rfind("Dial ", 0) == 0 || rstr == "CallVoiceMail")
            {
                vec.push_back(rstr);
            }
        }
        return vec;
    }
    std::string Phone() const { return m_pPad->PhoneText().toStdString(); }

    // Declared first, so the clock exists before the delegate and the model and is destroyed after
    // them.
    CTestClock m_clock{20000};
    shell_test::CFakeManagerDelegate m_delegate;
    std::unique_ptr<CDialPadModel> m_pPad;
    std::map<unsigned, QString> m_mapSpeedDial;
    QString m_strVoicemail;
    // With 3 the call key dials; the redial case sets 2 to see it refuse.
    int m_nRegistration = 3;
    bool m_bExtraOptions = false;
};

TEST_F(DialPad, KeysMapToButtonsAndSpeedDialEntries)
{
    // The entry is the button index less one: "5" is button 4 and entry 3. "1" is button 0 and so
    // has no entry, its long press being voicemail. The heavy asterisk U+2731 counts as "*", and a
    // character without a button gives -1 for both.
    const struct
    {
        char16_t c;
        int nButton;
        int nEntry;
    } astKeys[] = {{u'1', 0, -1},     {u'2', 1, 0},  {u'5', 4, 3},   {u'9', 8, 7},   {u'*', 9, 8},
                   {u'\u2731', 9, 8}, {u'0', 10, 9}, {u'#', 11, 10}, {u'+', -1, -1}, {u'a', -1, -1}};
    for (const auto& rst : astKeys)
    {
        EXPECT_EQ(CDialPadModel::buttonDigitToButtonIndex(QChar(rst.c)), rst.nButton) << int(rst.c);
        EXPECT_EQ(CDialPadModel::buttonDigitToSpeedDialEntryNo(QChar(rst.c)), rst.nEntry) << int(rst.c);
    }
}

TEST_F(DialPad, HoldingFiveRecallsSpeedDialThreeAtOneSecondAndReleaseDialsIt)
{
    m_mapSpeedDial[3] = QStringLiteral("5551234");
    m_pPad->buttonPressedDownDigit(QStringLiteral("5"));
    // One millisecond short of the long press: 999 leaves the field empty and the next one, 1000,
    // recalls the number.
    Advance(999);
    EXPECT_EQ(Phone(), "");
    Advance(1);
    EXPECT_EQ(Phone(), "5551234");
    // After a recall the release dials what was recalled instead of typing "5".
    m_pPad->buttonPressedDigit(QStringLiteral("5"));
    EXPECT_EQ(Dials(), std::vector<std::string>{"Dial 5551234"});
    EXPECT_EQ(Phone(), "");
}

TEST_F(DialPad, ReleasedBeforeTheLongPressTypesTheKey)
{
    m_mapSpeedDial[3] = QStringLiteral("5551234");
    m_pPad->buttonPressedDownDigit(QStringLiteral("5"));
    Advance(999);
    m_pPad->buttonPressedDigit(QStringLiteral("5"));
    EXPECT_EQ(Phone(), "5");
    // The stale long press finds the key up.
    Advance(10);
    EXPECT_EQ(Phone(), "5");
    EXPECT_TRUE(Dials().empty());
}

// As X11 reports keys: the scan code stays, the key code and text follow the modifiers.
TEST_F(DialPad, ATypedKeyIsTakenFromItsPressAndLetGoByItsScanCode)
{
    constexpr quint32 uSCAN_8 = 17;
    constexpr quint32 uSCAN_1 = 10;
    constexpr quint32 uSCAN_2 = 11;
    constexpr quint32 uSCAN_SHIFT = 50;
    EXPECT_TRUE(m_pPad->typedKeyPressed(Qt::Key_Asterisk, uSCAN_8, QStringLiteral("*"), false));
    // Shift is let go before the 8 key, which is why the next release reports "8" for a key
    // pressed as "*"; only the scan code still ties the two together.
    EXPECT_FALSE(m_pPad->typedKeyReleased(Qt::Key_Shift, uSCAN_SHIFT, QString(), false)) << "not the pad's";
    EXPECT_TRUE(m_pPad->typedKeyReleased(Qt::Key_8, uSCAN_8, QStringLiteral("8"), false));
    EXPECT_EQ(Phone(), "*");
    // Let go in the other order than pressed: each key ends its own press.
    m_pPad->typedKeyPressed(Qt::Key_1, uSCAN_1, QStringLiteral("1"), false);
    m_pPad->typedKeyPressed(Qt::Key_2, uSCAN_2, QStringLiteral("2"), false);
    // A key is typed at its release, so 2 comes before 1 and the text grows from "*2" to "*21".
    m_pPad->typedKeyReleased(Qt::Key_2, uSCAN_2, QStringLiteral("2"), false);
    EXPECT_EQ(Phone(), "*2");
    // Refused while 1 is still down, and the press of 1 must survive it.
    EXPECT_FALSE(m_pPad->typedKeyPressed(Qt::Key_B, 56, QStringLiteral("b"), false)) << "the field's own";
    m_pPad->typedKeyReleased(Qt::Key_1, uSCAN_1, QStringLiteral("1"), false);
    EXPECT_EQ(Phone(), "*21");

    // Held on the keyboard as on the screen: 5 recalls speed dial 3 and its release dials it.
    m_pPad->resetPhoneLabel();
    m_mapSpeedDial[3] = QStringLiteral("5551234");
    m_pPad->typedKeyPressed(Qt::Key_5, 14, QStringLiteral("5"), false);
    Advance(500);
    // The repeat is accepted but does not start the hold again: the recall still comes 500 + 500 =
    // 1000 ms after the first press.
    EXPECT_TRUE(m_pPad->typedKeyPressed(Qt::Key_5, 14, QStringLiteral("5"), true)) << "a repeat is the pad's";
    Advance(500);
    EXPECT_EQ(Phone(), "5551234");
    m_pPad->typedKeyReleased(Qt::Key_5, 14, QStringLiteral("5"), false);
    EXPECT_EQ(Dials(), std::vector<std::string>{"Dial 5551234"});
}

TEST_F(DialPad, NothingStoredTypesTheKeyAfterALongPress)
{
    m_pPad->buttonPressedDownDigit(QStringLiteral("5"));
    // Well past the 1000 ms limit, but entry 3 is absent from the map, so there is nothing to
    // recall and the release types the key as a tap would.
    Advance(1500);
    m_pPad->buttonPressedDigit(QStringLiteral("5"));
    EXPECT_EQ(Phone(), "5");
    EXPECT_TRUE(Dials().empty());
}

TEST_F(DialPad, HoldingZeroGivesPlusAndReleaseAddsNothing)
{
    m_pPad->buttonPressedDownDigit(QStringLiteral("0"));
    Advance(1000);
    EXPECT_EQ(Phone(), "+");
    // Checked before the release, so the sound belongs to the long press itself.
    EXPECT_EQ(m_delegate.vecCalls.back(), "playSound 12");
    // A release that typed its key as usual would give "+0".
    m_pPad->buttonPressedDigit(QStringLiteral("0"));
    EXPECT_EQ(Phone(), "+");
    EXPECT_TRUE(Dials().empty());
}

TEST_F(DialPad, NoLongPressOnANonEmptyField)
{
    m_mapSpeedDial[3] = QStringLiteral("5551234");
    Tap("12");
    m_pPad->buttonPressedDownDigit(QStringLiteral("5"));
    // Three times the long press limit with entry 3 stored, yet the "12" already typed rules out a
    // recall, and the release simply appends.
    Advance(3000);
    m_pPad->buttonPressedDigit(QStringLiteral("5"));
    EXPECT_EQ(Phone(), "125");
}

TEST_F(DialPad, ReleasedOutsideAfterALongPressKeepsTheNumberAndCallsNoOne)
{
    m_mapSpeedDial[3] = QStringLiteral("5551234");
    m_pPad->buttonPressedDownDigit(QStringLiteral("5"));
    Advance(1000);
    // Letting go outside the key drops only the dialling; the same release on the key would have
    // called the number.
    m_pPad->buttonUpOutsideDigit(QStringLiteral("5"));
    EXPECT_EQ(Phone(), "5551234");
    EXPECT_TRUE(Dials().empty());
}

TEST_F(DialPad, HoldingOneRecallsVoicemailAndReleaseCallsIt)
{
    m_strVoicemail = QStringLiteral("500");
    m_pPad->buttonPressedDownDigit(QStringLiteral("1"));
    Advance(1000);
    EXPECT_EQ(Phone(), "500");
    EXPECT_EQ(m_pPad->ContactLabel(), QStringLiteral("Voicemail"));
    m_pPad->buttonPressedDigit(QStringLiteral("1"));
    // The recalled 500 goes out as a voicemail call, not as "Dial 500".
    EXPECT_EQ(Dials(), std::vector<std::string>{"CallVoiceMail"});
    EXPECT_EQ(Phone(), "");
}

TEST_F(DialPad, EraseHeldRemovesOneCharacterEveryTenthOfASecond)
{
    m_pPad->setPhoneLabel(QStringLiteral("12345"));
    m_pPad->buttonPressedDownErase();
    // The first character goes 100 ms after the press, not at once, so five characters are gone
    // after 500 ms. Each step is checked at 99 ms and again at 100 ms.
    const char* const apszAt[] = {"1234", "123", "12", "1", ""};
    for (const char* pszExpected : apszAt)
    {
        Advance(99);
        EXPECT_NE(Phone(), pszExpected);
        Advance(1);
        EXPECT_EQ(Phone(), pszExpected);
    }
    EXPECT_TRUE(m_pPad->ContactLabel().isEmpty());
    // Holding on over an empty field, and then letting go, must change nothing.
    Advance(1000);
    m_pPad->buttonPressedErase();
    EXPECT_EQ(Phone(), "");
    // A tap erases exactly one.
    m_pPad->setPhoneLabel(QStringLiteral("12345"));
    m_pPad->buttonPressedDownErase();
    // No time has passed, so no repeat has run and the single erase comes from the tap itself. The
    // 500 ms afterwards would show a repeat left running.
    m_pPad->buttonPressedErase();
    EXPECT_EQ(Phone(), "1234");
    Advance(500);
    EXPECT_EQ(Phone(), "1234");
}

TEST_F(DialPad, CallKeyRedialsWhenRegisteredOnly)
{
    Manager().setLastDialedNumber(QStringLiteral("777"));
    m_nRegistration = 2;
    // The field is empty here, so the call key falls back on the last dialled number, provided the
    // registration state allows it.
    m_pPad->buttonPressedGreen();
    EXPECT_TRUE(Dials().empty());
    m_nRegistration = 3;
    m_pPad->buttonPressedGreen();
    EXPECT_EQ(Dials(), std::vector<std::string>{"Dial 777"});
    // The in-call dialler's keypad hands the number over instead.
    std::vector<QString> vecHanded;
    m_pPad->setSecondCallDelegate([&](const QString& rstr) { vecHanded.push_back(rstr); });
    // These are the same keys that open the trace screen in the hidden code case; with a second
    // call delegate set they stay in the field as an ordinary number.
    Tap("**64091");
    EXPECT_EQ(Phone(), "**64091");
    m_pPad->buttonPressedGreen();
    EXPECT_EQ(vecHanded, std::vector<QString>{QStringLiteral("**64091")});
}

TEST_F(DialPad, HiddenCodesOpenTheTraceScreenAndShowExtraOptions)
{
    // The code acts on its last key, without the call key, and empties the field.
    Tap("**64091");
    EXPECT_EQ(Manager().ModalScreen(), CKavelovumoManager::eMODAL_TRACE);
    EXPECT_EQ(Phone(), "");
    // The trace screen is closed first, so the second code starts with no modal screen open.
    Manager().dismissModalView();
    Tap("**58130");
    EXPECT_TRUE(m_bExtraOptions);
    EXPECT_EQ(Phone(), "");
}

TEST_F(DialPad, BadgeFollowsTheNewMessageCount)
{
    m_pPad->shouldDisplayVmBadge(true);
    // A single digit is shown as text on "Badge": 3 gives "3". The two-digit 12 and the count -1
    // give "BadgeMessage" without text. With the badge switched on, 0 and -2 still hide it.
    const struct
    {
        int nNew;
        const char* pszText;
        const char* pszImage;
        bool bVisible;
    } astCases[] = {{12, "", "BadgeMessage", true},
                    {3, "3", "Badge", true},
                    {0, "0", "Badge", false},
                    {-1, "", "BadgeMessage", true},
                    {-2, "0", "BadgeMessage", false}};
    for (const auto& rst : astCases)
    {
        m_pPad->setNumberMessages(rst.nNew);
        EXPECT_EQ(m_pPad->BadgeText().toStdString(), rst.pszText) << rst.nNew;
        EXPECT_EQ(m_pPad->BadgeImage().toStdString(), rst.pszImage) << rst.nNew;
        EXPECT_EQ(m_pPad->BadgeVisible(), rst.bVisible) << rst.nNew;
    }
    m_pPad->setNumberMessages(3);
    m_pPad->shouldDisplayVmBadge(false);
    // The count is still taken while the badge is off, but does not bring it back; switching it on
    // again does.
    m_pPad->setNumberMessages(5);
    EXPECT_FALSE(m_pPad->BadgeVisible());
    m_pPad->shouldDisplayVmBadge(true);
    EXPECT_TRUE(m_pPad->BadgeVisible());
}

// A call refused before it is placed (its alert says why), or failing once placed, leaves the typed
// number in the field to dial again; a call placed takes it.
TEST_F(DialPad, AFailedCallLeavesTheTypedNumber)
{
    SScreens stScreens;
    stScreens.pDialPad = m_pPad.get();
    Manager().SetScreens(stScreens);
    m_nRegistration = 3;
    Tap("5551234");
    m_pPad->buttonPressedGreen();
    EXPECT_EQ(Dials(), std::vector<std::string>{"Dial 5551234"});
    EXPECT_EQ(Phone(), "5551234");

    // The variable's address serves as the call's handle. The dial above ran before pNextCall was
    // set and left the number in place; from here on the delegate has a call to give.
    int nCall = 0;
    m_delegate.pNextCall = &nCall;
    m_pPad->buttonPressedGreen();
    EXPECT_EQ(Phone(), "");
    // The same handle as the call just placed, so the number that call took comes back to the
    // field.
    Manager().callFailed(&nCall, 404, QStringLiteral("Not Found"));
    EXPECT_EQ(Phone(), "5551234");
    // The failure's alert is closed, since the dialog is a single instance shared with later
    // cases.
    CNotificationDialog::instance().dismissCurrentNotification();

    // Another call's failure (an incoming one) gives nothing back.
    m_pPad->buttonPressedGreen();
    EXPECT_EQ(Phone(), "");
    int nIncoming = 0;
    // The pad's own call ends first, so the failure that follows can only concern the other
    // handle.
    Manager().callTerminated(&nCall, 0);
    Manager().callFailed(&nIncoming, 488, QStringLiteral("Incompatible media"));
    EXPECT_EQ(Phone(), "");
    CNotificationDialog::instance().dismissCurrentNotification();
    // nCall ends with this case while the delegate lives until the fixture is destroyed.
    m_delegate.pNextCall = nullptr;
}

TEST_F(DialPad, ThreeMatchingCardsNameTheFirstAndCountTheOthers)
{
    platform::CMemoryAddressBook book;
    for (const char* pszName : {"Ann", "Ben", "Cy"})
    {
        // All three cards carry the same number and differ only in name, so a lookup finds three
        // people.
        ASSERT_TRUE(book.Add(std::string("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:") + pszName +
                             "\r\nTEL:+1 555 0100\r\nEND:VCARD\r\n"));
    }
    CContactIndex index(book, [](const QString&) { return false; });
    SScreens stScreens;
    stScreens.pContacts = &index;
    Manager().SetScreens(stScreens);
    // Typed without "+" or spaces, the number still matches "+1 555 0100". Three matches give the
    // first name and 3 - 1 = 2 others.
    m_pPad->setPhoneLabel(QStringLiteral("15550100"));
    EXPECT_EQ(m_pPad->ContactLabel(), QStringLiteral("Ann and 2 others"));
    // The beginning of a stored number is not a match.
    m_pPad->setPhoneLabel(QStringLiteral("1555"));
    EXPECT_TRUE(m_pPad->ContactLabel().isEmpty());
    // The index and the book end with this case, before TearDown runs, so the manager is reset
    // while the index it was given still exists.
    Manager().Reset();
}
}  // namespace
