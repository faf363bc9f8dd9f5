// What the settings navigation's Qt Quick test reads of the store and the screens' models it
// opens, as the QML module Kavelo.AccountsTests, so that qmllint checks the test's QML against it too.
#pragma once

#include <QObject>
#include <QString>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountListModel.h"
#include "app/Accounts/CMainSettingsModel.h"
#include "app/Accounts/CSettingsScreens.h"
#include "app/Models/QmlModels.h"

// What the QML test reads of the store and the screens' models it opens.
class CNavigationProbe : public QObject
{
    Q_OBJECT

public:
    CNavigationProbe(CZezuzSettings& rSettings, CSettingsScreens& rScreens)
        : m_rSettings(rSettings), m_rScreens(rScreens)
    {
    }
    Q_INVOKABLE CMainSettingsModel* mainSettings() { return m_rScreens.mainSettings(); }
    Q_INVOKABLE CAccountListModel* accountList() { return m_rScreens.accountList(); }
    Q_INVOKABLE int noiseSuppression() const { return static_cast<int>(m_rSettings.GetNoiseSuppressionMode()); }
    Q_INVOKABLE void setNoiseSuppression(int nMode) { m_rSettings.SetNoiseSuppressionMode(nMode); }
    Q_INVOKABLE int startupScreen() const { return static_cast<int>(m_rSettings.GetStartupScreen()); }
    // The stored (not the copy's) registrar of the account of that name; "-" without one.
    Q_INVOKABLE QString registrarOf(const QString& rstrName) const
    {
        QString strFound = QStringLiteral("-");
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        m_rSettings.GetAccountsList(vecActive, vecOthers);
        for (CVector<CZezuzAccountSettings*>* pvec : {&vecActive, &vecOthers})
        {
            for (unsigned u = 0; u < pvec->GetSize(); ++u)
            {
                CZezuzAccountSettings* pAccount = (*pvec)[u];
                if (QString::fromUtf8(pAccount->GetAccountName().CStr()) == rstrName)
                {
                    strFound = QString::fromUtf8(pAccount->GetRegistrarAddress().CStr());
                }
            }
        }
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        return strFound;
    }
    Q_INVOKABLE int accountCount() const
    {
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        m_rSettings.GetAccountsList(vecActive, vecOthers);
        const int nCount = static_cast<int>(vecActive.GetSize() + vecOthers.GetSize());
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        return nCount;
    }

private:
    CZezuzSettings& m_rSettings;
    CSettingsScreens& m_rScreens;
};

struct SQmlNavigationProbe : CProvidedSingleton<CNavigationProbe>
{
    Q_GADGET
    QML_FOREIGN(CNavigationProbe)
    QML_NAMED_ELEMENT(NavigationProbe)
    QML_SINGLETON
};
