// The advanced settings of an account copy: identity, voicemail, DTMF, media options, dial rules
// and ports. Port and payload fields are checked before they are stored; a refused value leaves
// the stored one shown.
#pragma once

#include <QString>

#include "app/Accounts/CServerEditorModel.h"
#include "app/Accounts/CPageModel.h"

// Forward declarations are enough here, since the header holds the account by reference and the
// list by pointer.
class CChoiceListModel;
class CZezuzAccountSettings;

class CAdvancedEditorModel : public CPageModel
{
    Q_OBJECT
    Q_PROPERTY(QString displayName READ DisplayName NOTIFY changed)
    Q_PROPERTY(QString authName READ AuthName NOTIFY changed)
    Q_PROPERTY(QString voicemailNumber READ VoicemailNumber NOTIFY changed)
    Q_PROPERTY(bool mwi READ Mwi NOTIFY changed)
    Q_PROPERTY(QString dtmfMethodName READ DtmfMethodName NOTIFY changed)
    Q_PROPERTY(QString ntePayload READ NtePayload NOTIFY changed)
    Q_PROPERTY(bool ntePayloadEnabled READ IsNtePayloadEnabled NOTIFY changed)
    Q_PROPERTY(bool ilbcMode20 READ IlbcMode20 NOTIFY changed)
    Q_PROPERTY(bool ilbcRowEnabled READ IsIlbcRowEnabled NOTIFY changed)
    Q_PROPERTY(bool g729Vad READ G729Vad NOTIFY changed)
    Q_PROPERTY(bool g729RowEnabled READ IsG729RowEnabled NOTIFY changed)
    Q_PROPERTY(bool forceSendrecv READ ForceSendrecv NOTIFY changed)
    Q_PROPERTY(QString dialPlusAs READ DialPlusAs NOTIFY changed)
    Q_PROPERTY(QString dialPrefixRemove READ DialPrefixRemove NOTIFY changed)
    Q_PROPERTY(QString dialPrefixAdd READ DialPrefixAdd NOTIFY changed)
    Q_PROPERTY(QString localSipPortStart READ LocalSipPortStart NOTIFY changed)
    Q_PROPERTY(QString localSipPortEnd READ LocalSipPortEnd NOTIFY changed)
    Q_PROPERTY(QString rtpPortStart READ RtpPortStart NOTIFY changed)
    Q_PROPERTY(QString rtpPortEnd READ RtpPortEnd NOTIFY changed)

public:
    // Text-field tags: row + 10 x section + 1.
    enum EField
    {
        // By the formula, 22 for the NTE payload is row 1 of section 2: 1 + 10 x 2 + 1. The extra
        // 1 makes the first tag 1, so 0 matches no field.
        eDISPLAY_NAME = 1,
        eAUTH_NAME = 2,
        eVOICEMAIL = 11,
        eNTE_PAYLOAD = 22,
        eDIAL_PLUS_AS = 41,
        eDIAL_PREFIX_REMOVE = 42,
        eDIAL_PREFIX_ADD = 43,
        eLOCAL_SIP_START = 51,
        eLOCAL_SIP_END = 52,
        eRTP_START = 53,
        eRTP_END = 54,
    };
    enum ESwitch
    {
        // Switch numbers are a space of their own: 11 is eMWI here but eVOICEMAIL among the text
        // fields, so a number has a meaning only together with the method it is passed to.
        eMWI = 11,
        eILBC_MODE_20 = 32,
        eG729_VAD = 33,
        eFORCE_SENDRECV = 34,
    };

    CAdvancedEditorModel(CZezuzAccountSettings& rAccount, FnEditorNotify fnNotify, QObject* pParent = nullptr);

    // The properties have no WRITE accessor, so a view cannot change them by assignment; edits
    // come in through fieldEdited, setSwitch and the choice list.
    QString DisplayName() const;
    QString AuthName() const;
    QString VoicemailNumber() const;
    bool Mwi() const;
    QString DtmfMethodName() const;
    QString NtePayload() const;
    bool IsNtePayloadEnabled() const;
    bool IlbcMode20() const;
    bool IsIlbcRowEnabled() const;
    bool G729Vad() const;
    bool IsG729RowEnabled() const;
    bool ForceSendrecv() const;
    QString DialPlusAs() const;
    QString DialPrefixRemove() const;
    QString DialPrefixAdd() const;
    QString LocalSipPortStart() const;
    QString LocalSipPortEnd() const;
    QString RtpPortStart() const;
    QString RtpPortEnd() const;

    Q_INVOKABLE void fieldEdited(int nTag, const QString& rstrText);
    Q_INVOKABLE void setSwitch(int nSwitch, bool bOn);
    Q_INVOKABLE QObject* openDtmfList();
    Q_INVOKABLE void choiceClosed();
    // Back from a codec or keep-alive editor: rows that follow the codec lists are read again.
    Q_INVOKABLE void refresh() { emit changed(); }

signals:
    // One signal notifies for every property above, so a single emission makes bound views read
    // all of them again. That is how refresh() brings codec-dependent rows up to date without
    // knowing which of them changed.
    void changed();

private:
    void StoreNumber(int nTag, const QString& rstrText);
    void Refuse(const char* pszMessageKey);

    // Held by reference and not owned: the account copy has to outlive this model.
    CZezuzAccountSettings& m_rAccount;
    FnEditorNotify m_fnNotify;
    // Starts as null, so that "no list opened yet" can be told from an open list.
    CChoiceListModel* m_pChoice = nullptr;
};
