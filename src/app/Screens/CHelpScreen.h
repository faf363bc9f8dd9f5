// The Help tab's model: the help document kept with the program (in the user's first language,
// else English) is shown at once, then replaced by the current help page fetched over verified
// HTTPS from the configured host ("/fr/kavelo-vumo-help" for a first language of exactly "fr",
// "/en/kavelo-vumo-help" otherwise). A page that fails, or is over 1 MiB, leaves the local one;
// the next appearance asks again. The text is for Qt's rich text (no scripts run, nothing fetched,
// bounded in size and nesting, else shown as plain text), and only http and https links are
// opened. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "app/Provision/CHttpsGet.h"
#include "app/Shell/CNotificationDialog.h"

struct SHelpEnvironment
{
    // The host and trust anchors of the help pages; no credential is sent.
    SProvisioningEndpoint stEndpoint;
    // When set, asked at each request instead (the host is in the settings, read after launch).
    std::function<SProvisioningEndpoint()> fnEndpoint;
    // The user's first preferred language ("fr", "fr-FR", "en-US" ...).
    std::function<QString()> fnFirstLanguage;
    // Opens a link in the desktop's browser.
    std::function<void(const QString&)> fnOpenUrl;
    // The maker's name in the support disclaimer.
    QString strCompany;
    // Builds and hands over the support e-mail of a kind (0 settings and SIP traces, 1 SIP traces).
    std::function<void(int)> fnSendSupportEmail;
};

class CHelpScreen : public QObject, public INotificationDialogDelegate
{
    Q_OBJECT
    Q_PROPERTY(QString text READ Text NOTIFY changed)
    Q_PROPERTY(bool richText READ IsRichText NOTIFY changed)

public:
    // The most a page may hold: even laid out as plain text, such a page takes well under a
    // quarter of a second; a larger one leaves the local document.
    static constexpr size_t uMAX_PAGE_BYTES = 256 * 1024;
    enum EState
    {
        eLOCAL = 0,
        eLOCAL_LOADED = 1,
        eWEB_LOADING = 2,
        eWEB_LOADED = 3
    };

    explicit CHelpScreen(SHelpEnvironment stEnvironment, QObject* pParent = nullptr);
    ~CHelpScreen() override;

    static QString PagePath(const QString& rstrFirstLanguage);
    // The local document for the language, English when there is none for it.
    static QString LocalDocument(const QString& rstrFirstLanguage);
    // A document kept with the program, in the language's folder or else the English one; empty
    // when there is neither.
    static QString BundleDocument(const QString& rstrFirstLanguage, const QString& rstrFile);

    Q_INVOKABLE void viewWillAppear();
    // False (and nothing opened) for any scheme but http and https.
    Q_INVOKABLE bool openLink(const QString& rstrUrl);
    // The Contact Support button (and the SIP trace viewer's): the disclaimer asks whether the
    // settings go with the SIP traces; its answer has the e-mail built.
    Q_INVOKABLE void showEmailModalView();
    void clickedButtonAtIndex(int nIndex) override;

    QString Text() const { return m_strText; }
    // False while the page shown is too large or too deep for rich text: Text is then plain.
    bool IsRichText() const { return m_bRichText; }
    int State() const { return m_eState; }
    bool IsFetching() const { return m_pGet != nullptr && m_pGet->IsRunning(); }

signals:
    void changed();

private:
    QString FirstLanguage() const;
    SProvisioningEndpoint Endpoint() const;
    void DownloadWebPage();
    void Show(const QString& rstrPage);

    SHelpEnvironment m_stEnvironment;
    std::unique_ptr<CHttpsGet> m_pGet;
    QString m_strText;
    bool m_bRichText = true;
    EState m_eState = eLOCAL;
};
