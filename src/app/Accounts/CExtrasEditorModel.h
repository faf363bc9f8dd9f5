// The extra account options of a copy, shown only once revealed: the SRTP mode of the media. SRTP
// keyed in SDP is offered only while the account signals over TLS, since the keys travel in the SDP.
#pragma once

#include <QString>

#include "app/Accounts/CPageModel.h"

class CChoiceListModel;
class CZezuzAccountSettings;

class CExtrasEditorModel : public CPageModel
{
    Q_OBJECT
    Q_PROPERTY(QString srtpModeName READ SrtpModeName NOTIFY changed)

public:
    explicit CExtrasEditorModel(CZezuzAccountSettings& rAccount, QObject* pParent = nullptr);

    // Empty for a stored mode this build does not know.
    QString SrtpModeName() const;

    Q_INVOKABLE QObject* openSrtpList();
    // The list left the screen, by a choice or by Back: its selection is written.
    Q_INVOKABLE void choiceClosed();

signals:
    void changed();

private:
    CZezuzAccountSettings& m_rAccount;
    CChoiceListModel* m_pChoice = nullptr;
};
