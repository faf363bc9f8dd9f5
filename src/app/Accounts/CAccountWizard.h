// The screens that make an account, as one stack the configuration wizard and the account list
// push: the picker, then either a provider's form or the details editor on a new account. Each
// opening of the picker is a new picker (and may fetch the list again).
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "app/Provision/CHttpsGet.h"

class CAccountEditorModel;
class CProviderFormModel;
class CProviderPickerModel;
class CZezuzAccountSettings;
class CZezuzSettings;

class CAccountWizard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(CProviderPickerModel* picker READ Picker NOTIFY changed)
    Q_PROPERTY(CProviderFormModel* form READ Form NOTIFY changed)
    Q_PROPERTY(CAccountEditorModel* editor READ Editor NOTIFY changed)
    Q_MOC_INCLUDE("app/Accounts/CAccountEditorModel.h")
    Q_MOC_INCLUDE("app/Accounts/CProviderFormModel.h")
    Q_MOC_INCLUDE("app/Accounts/CProviderPickerModel.h")
    Q_PROPERTY(QString welcomeText READ WelcomeText CONSTANT)

public:
    // strDocuments: the private settings folder, where the list and its images are kept.
    // pSettings: the store to use, null for the running facade's.
    CAccountWizard(const std::string& strDocuments, const SProvisioningEndpoint& rEndpoint,
                   CZezuzSettings* pSettings = nullptr, QObject* pParent = nullptr);
    ~CAccountWizard() override;

    CProviderPickerModel* Picker() const;
    CProviderFormModel* Form() const;
    CAccountEditorModel* Editor() const;
    // The welcome page's text with the application's name.
    QString WelcomeText() const;

    Q_INVOKABLE void openPicker();
    Q_INVOKABLE void selectProvider(int nCountry, int nProvider);
    Q_INVOKABLE void selectManual();
    // The top screen goes: the form or the editor (whose copy is dropped), else the picker.
    Q_INVOKABLE void back();

signals:
    void changed();
    // An account was made: the stack returns to its start.
    void accountCreated();

private:
    void CloseAll();
    CZezuzSettings* Settings() const;

    std::string m_strDocuments;
    SProvisioningEndpoint m_endpoint;
    CZezuzSettings* m_pSettings;
    std::unique_ptr<CProviderPickerModel> m_pPicker;
    std::unique_ptr<CAccountEditorModel> m_pEditor;
    CProviderFormModel* m_pForm = nullptr;  // owned by the picker
    CZezuzAccountSettings* m_pTempAccount = nullptr;
};
