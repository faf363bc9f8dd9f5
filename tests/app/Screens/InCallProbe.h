// What the in-call dialler's Qt Quick test reads back from C++, as the QML module
// Kavelo.ScreensTests, so that qmllint checks the test's QML against it too.
#pragma once

#include <QObject>
#include <QStringList>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "app/Models/QmlModels.h"
#include "app/Screens/CInCallDialler.h"

// What the call screen was handed and what the manager's delegate was asked, for the QML test.
class CInCallProbe : public QObject
{
    Q_OBJECT
    // The chooser under test.
    Q_PROPERTY(CInCallDialler* dialler MEMBER m_pDialler CONSTANT)

public:
    CInCallProbe(screens_test::CRecordingCallScreen& rCall, shell_test::CFakeManagerDelegate& rDelegate)
        : m_rCall(rCall), m_rDelegate(rDelegate)
    {
    }
    Q_INVOKABLE QStringList handedOver() const { return Texts(m_rCall.vec); }
    Q_INVOKABLE QStringList asked() const { return Texts(m_rDelegate.vecCalls); }
    CInCallDialler* m_pDialler = nullptr;
    Q_INVOKABLE void reset()
    {
        m_rCall.vec.clear();
        m_rDelegate.vecCalls.clear();
    }

private:
    static QStringList Texts(const std::vector<std::string>& rvec)
    {
        QStringList lst;
        for (const std::string& rstr : rvec)
        {
            lst << QString::fromStdString(rstr);
        }
        return lst;
    }

    screens_test::CRecordingCallScreen& m_rCall;
    shell_test::CFakeManagerDelegate& m_rDelegate;
};

struct SQmlInCallProbe : CProvidedSingleton<CInCallProbe>
{
    Q_GADGET
    QML_FOREIGN(CInCallProbe)
    QML_NAMED_ELEMENT(InCallProbe)
    QML_SINGLETON
};
