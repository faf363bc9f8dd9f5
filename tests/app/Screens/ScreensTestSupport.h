// The manager with a recording delegate over a list of call-log rows, recording screens and user
// defaults in a private folder, for the screens' tests.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <memory>

#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "app/Contacts/CContactIndex.h"
#include "app/Screens/CInCallDialler.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/FakeManagerDelegate.h"
#include "app/Shell/ShellTestSupport.h"
#include "platform/addressbook/CMemoryAddressBook.h"
#include "platform/ui/CUserDefaults.h"
#include "support/RecordingScreens.h"

namespace screens_test
{
// The engine's packages initialised for a test that runs an engine, its traces in a folder of
// their own; finalised at the end of the scope.
class CEngineFramework
{
public:
    CEngineFramework()
    {
        SetTracePath(m_folder.Path().c_str());
        m_bInitialized = static_cast<int32_t>(CQ7KZevClientInitializer::Initialize(0)) >= 0;
    }
    ~CEngineFramework()
    {
        if (m_bInitialized)
        {
            CQ7KZevClientInitializer::Finalize();
        }
    }
    bool IsInitialized() const { return m_bInitialized; }

private:
    shell_test::CTempFolder m_folder;
    bool m_bInitialized = false;
};

// The one Qt application of the binary, for the tests that run its loop and the pages drawn
// offscreen.
// The environment of a second program started beside a test's own: its runtime, settings and data
// folders all the given one, no display.
inline QProcessEnvironment SecondProgramEnvironment(const std::string& rstrFolder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(rstrFolder));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(rstrFolder));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(rstrFolder));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

inline QCoreApplication& App()
{
    static int s_nArgc = 1;
    static char s_szName[] = "test_app_Screens";
    static char* s_apszArgv[] = {s_szName, nullptr};
    if (QCoreApplication::instance() == nullptr)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(s_nArgc, s_apszArgv);
    }
    return *QCoreApplication::instance();
}

struct SRow
{
    int nList;  // 0 dialled, 1 answered, 2 missed
    const char* pszNumber;
    const char* pszName;              // null: none
    const char* pszReason = nullptr;  // why it never rang; null: none
};

// Its history is the rows of the list last filtered, newest first.
class CHistoryDelegate : public shell_test::CFakeManagerDelegate
{
public:
    std::vector<SRow> vecRows;  // oldest first
    int nFilter = -1;
    unsigned uBadgeUpdates = 0;
    bool bAppInactive = false;

    void applyHistoryFilter(int n) override
    {
        nFilter = n;
        vecCalls.push_back("applyHistoryFilter " + std::to_string(n));
    }
    unsigned getHistoryViewSize() override { return static_cast<unsigned>(View().size()); }
    QString getHistoryEventPeer(unsigned u) override
    {
        const SRow* p = At(u);
        return p == nullptr ? QString() : QString::fromUtf8(p->pszName != nullptr ? p->pszName : p->pszNumber);
    }
    QString getHistoryEventReason(unsigned u) override
    {
        const SRow* p = At(u);
        return p == nullptr || p->pszReason == nullptr ? QString() : QString::fromUtf8(p->pszReason);
    }
    QString getHistoryEventPhoneNumber(unsigned u) override
    {
        const SRow* p = At(u);
        return p == nullptr ? QString() : QString::fromUtf8(p->pszNumber);
    }
    QString getHistoryEventDate(unsigned u) override
    {
        return At(u) == nullptr ? QString() : QStringLiteral("2026/12/14");
    }
    QString getHistoryEventTime(unsigned u) override
    {
        return At(u) == nullptr ? QString() : QStringLiteral("09:00:00");
    }
    void clearHistory() override
    {
        std::vector<SRow> vecKept;
        for (const SRow& r : vecRows)
        {
            if (r.nList != nFilter)
            {
                vecKept.push_back(r);
            }
        }
        vecRows = vecKept;
        vecCalls.push_back("clearHistory");
    }
    using shell_test::CFakeManagerDelegate::Z3wManagerTransferCallWithId;
    void Z3wManagerTransferCallWithId(void*, const QString& rstrTarget) override
    {
        vecCalls.push_back("Transfer " + rstrTarget.toStdString());
    }
    void updateApplicationBadge() override { ++uBadgeUpdates; }
    bool isAppInactive() override { return bAppInactive; }

private:
    std::vector<const SRow*> View() const
    {
        std::vector<const SRow*> vec;
        for (auto it = vecRows.rbegin(); it != vecRows.rend(); ++it)
        {
            if (it->nList == nFilter)
            {
                vec.push_back(&*it);
            }
        }
        return vec;
    }
    const SRow* At(unsigned u) const
    {
        const std::vector<const SRow*> vec = View();
        return u < vec.size() ? vec[u] : nullptr;
    }
};

// The call screen as the in-call dialler's delegate, one line per pick.
class CRecordingCallScreen : public IInCallDiallerDelegate
{
public:
    void EvDialSelectedNumber(const QString& rstrNumber) override
    {
        vec.push_back("number " + rstrNumber.toStdString());
    }
    void EvDialVoicemail() override { vec.push_back("voicemail"); }
    void EvCancelSecondCall() override { vec.push_back("cancel"); }
    std::vector<std::string> vec;
};

class CScreensTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::ui::CUserDefaults::Standard().Open(DefaultsPath());
        Manager().Reset();
        Manager().setDelegate(&m_delegate);
        Manager().SetScreens(m_screens.All());
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    void TearDown() override
    {
        Manager().Reset();
        Manager().setDelegate(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
        platform::ui::CUserDefaults::Standard().Open(m_folder.Path() + "/unused.txt");
    }
    std::string DefaultsPath() const { return m_folder.Path() + "/UserDefaults.txt"; }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }

    shell_test::CTempFolder m_folder;
    CHistoryDelegate m_delegate;
    test_support::CRecordingScreens m_screens;
};

// What the in-call dialler's pad reads: an account "Office" without voicemail or speed dial, not
// registered (which the in-call pad ignores).
inline SDialPadEnvironment UnregisteredDialPad()
{
    SDialPadEnvironment st;
    st.fnVoicemailNumber = [] { return QString(); };
    st.fnAccountName = [] { return QStringLiteral("Office"); };
    st.fnShowExtraAccountOptions = [] { return true; };
    st.fnRegistrationState = [] { return 1; };
    st.fnSpeedDial = [](unsigned) { return QString(); };
    return st;
}
// The contact index over cards kept in memory, standing in for the address book folder.
class CMemoryContacts
{
public:
    // Each text one card (one file of the book).
    explicit CMemoryContacts(const std::vector<std::string>& rvecCards = {})
    {
        for (const std::string& rstrCard : rvecCards)
        {
            EXPECT_TRUE(m_book.Add(rstrCard)) << rstrCard;
        }
        m_pIndex = std::make_unique<CContactIndex>(m_book, [](const QString& rstrUrl) {
            return rstrUrl.startsWith(QLatin1String("sip:")) || rstrUrl.startsWith(QLatin1String("sips:"));
        });
    }
    CContactIndex* Index() { return m_pIndex.get(); }
    // A card added or changed after the index read the book: read now.
    void Add(const std::string& rstrCard)
    {
        EXPECT_TRUE(m_book.Add(rstrCard)) << rstrCard;
        m_pIndex->ReadNow();
    }
    platform::CMemoryAddressBook& Book() { return m_book; }

private:
    platform::CMemoryAddressBook m_book;
    std::unique_ptr<CContactIndex> m_pIndex;
};

// A vCard 4.0 card of that name and lines (each with its CR LF).
inline std::string Card(const std::string& rstrName, const std::string& rstrLines)
{
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" + rstrName + "\r\n" + rstrLines + "END:VCARD\r\n";
}

// The PHOTO line of a card holding that picture as PNG.
inline std::string PhotoLine(const QImage& rImage)
{
    QByteArray baPng;
    QBuffer buffer(&baPng);
    buffer.open(QIODevice::WriteOnly);
    rImage.save(&buffer, "PNG");
    return "PHOTO:data:image/png;base64," + baPng.toBase64().toStdString() + "\r\n";
}
}  // namespace screens_test
