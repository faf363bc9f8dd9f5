/*
 * Runs the screens that create an account as a small stack: the picker at the bottom and at most
 * one form or editor above it. Each step sets or clears a member and emits changed() so that the
 * page reads the stack again. A form's accountCreated, or an editor's committed followed by
 * finished, ends in CloseAll and this object's own accountCreated. Those endings wait for the next
 * turn of the event loop, because the screen that sent the signal is still running.
 */
#include "app/Accounts/CAccountWizard.h"

#include <QTimer>

#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Accounts/CAccountEditorModel.h"
#include "app/Accounts/CProviderFormModel.h"
#include "app/Accounts/CProviderPickerModel.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"

CZezuzSettings* CAccountWizard::Settings() const
{
    if (m_pSettings != nullptr)
    {
        return m_pSettings;
    }
    // Looked up at each call rather than stored, so the result is null while there is no manager,
    // and selectManual then does nothing.
    CZevClientManager* pManager = CZevClientManager::Instance();
    return pManager != nullptr ? pManager->GetSettings() : nullptr;
}

CAccountWizard::CAccountWizard(const std::string& strDocuments, const SProvisioningEndpoint& rEndpoint,
                               CZezuzSettings* pSettings, QObject* pParent)
    : QObject(pParent), m_strDocuments(strDocuments), m_endpoint(rEndpoint), m_pSettings(pSettings)
{
}

CAccountWizard::~CAccountWizard()
{
    CloseAll();
}

CProviderPickerModel* CAccountWizard::Picker() const
{
    return m_pPicker.get();
}

CProviderFormModel* CAccountWizard::Form() const
{
    return m_pForm;
}

CAccountEditorModel* CAccountWizard::Editor() const
{
    return m_pEditor.get();
}

QString CAccountWizard::WelcomeText() const
{
    return QString::fromStdString(
        FormatLocalized(KV_TEXT_KEY("WelcomeNotConfigured"), {CHelpers::getApplicationDisplayName().toStdString()}));
}

void CAccountWizard::openPicker()
{
    CloseAll();
    m_pPicker = std::make_unique<CProviderPickerModel>(m_strDocuments, m_endpoint, Settings(),
                                                       SAccountFormActions::Application());
    m_pPicker->Load();
    emit changed();
}

void CAccountWizard::selectProvider(int nCountry, int nProvider)
{
    // A second tap while a form or editor is open is ignored, which keeps one screen above the
    // picker.
    if (m_pPicker == nullptr || m_pForm != nullptr || m_pEditor != nullptr)
    {
        return;
    }
    m_pForm = m_pPicker->selectProvider(nCountry, nProvider);
    if (m_pForm != nullptr)
    {
        // Closed after the form's own call has returned.
        connect(m_pForm, &CProviderFormModel::accountCreated, this, [this] {
            // Passing this as the context drops the pending call if the wizard is destroyed first.
            QTimer::singleShot(0, this, [this] {
                CloseAll();
                emit accountCreated();
            });
        });
    }
    emit changed();
}

void CAccountWizard::selectManual()
{
    CZezuzSettings* pSettings = Settings();
    if (m_pPicker == nullptr || pSettings == nullptr || m_pForm != nullptr || m_pEditor != nullptr)
    {
        return;
    }
    m_pTempAccount = m_pPicker->SelectManual();
    if (m_pTempAccount == nullptr)
    {
        return;
    }
    m_pEditor = std::make_unique<CAccountEditorModel>(*pSettings, m_pTempAccount, nullptr, false,
                                                      SAccountEditorActions::Application());
    // finished comes for both a commit and a drop, so committed has to arrive first and leave its
    // mark here. The flag is shared because both lambdas outlive this function.
    auto pbCreated = std::make_shared<bool>(false);
    connect(m_pEditor.get(), &CAccountEditorModel::committed, this, [pbCreated] { *pbCreated = true; });
    connect(m_pEditor.get(), &CAccountEditorModel::finished, this, [this, pbCreated] {
        bool bCreated = *pbCreated;
        QTimer::singleShot(0, this, [this, bCreated] {
            if (bCreated)
            {
                CloseAll();
                emit accountCreated();
                return;
            }
            // After a drop the picker stays open for another choice.
            m_pEditor.reset();
            emit changed();
        });
    });
    emit changed();
}

void CAccountWizard::back()
{
    if (m_pEditor != nullptr)
    {
        // The editor may ask for confirmation first, so it is removed by the finished handler and
        // not here.
        m_pEditor->cancel();
        return;
    }
    if (m_pForm != nullptr)
    {
        // The picker owns the form; deleting it later lets a call still running in it return,
        // while the cleared pointer already permits a new choice.
        m_pForm->deleteLater();
        m_pForm = nullptr;
    }
    else
    {
        m_pPicker.reset();
    }
    emit changed();
}

void CAccountWizard::CloseAll()
{
    // The editor refers to m_pTempAccount, so it goes before the copy is removed. Likewise m_pForm
    // is cleared before the picker that owns the form. A copy the editor has already committed or
    // dropped is null here and is skipped.
    m_pEditor.reset();
    if (m_pTempAccount != nullptr)
    {
        if (CZezuzSettings* pSettings = Settings())
        {
            pSettings->RemoveTempAccount(m_pTempAccount);
        }
        m_pTempAccount = nullptr;
    }
    m_pForm = nullptr;
    m_pPicker.reset();
    emit changed();
}
