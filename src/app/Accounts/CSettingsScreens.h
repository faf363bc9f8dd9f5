// The models of the Settings and Ringtones tabs, made when their pages first ask, over the running
// facade's settings (or the store given, in tests). They are this object's children, so that the
// pages' script engine, which they are handed to, never takes them over and collects them.
#pragma once

#include <QObject>
#include <memory>

class CAccountListModel;
class CMainSettingsModel;
class CRingtoneChooserModel;
class CZezuzSettings;

class CSettingsScreens : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("app/Accounts/CAccountListModel.h")
    Q_MOC_INCLUDE("app/Accounts/CMainSettingsModel.h")
    Q_MOC_INCLUDE("app/Accounts/CRingtoneChooserModel.h")

public:
    explicit CSettingsScreens(CZezuzSettings* pSettings = nullptr, QObject* pParent = nullptr);
    ~CSettingsScreens() override;

    // Null while there is no settings store yet.
    Q_INVOKABLE CMainSettingsModel* mainSettings();
    // A list read afresh for each opening.
    Q_INVOKABLE CAccountListModel* accountList();
    Q_INVOKABLE CRingtoneChooserModel* ringtones();

private:
    CZezuzSettings* Settings() const;

    CZezuzSettings* m_pSettings;
    std::unique_ptr<CMainSettingsModel> m_pMain;
    std::unique_ptr<CAccountListModel> m_pList;
    std::unique_ptr<CRingtoneChooserModel> m_pRingtones;
};
