/*
 * Presents one account's advanced settings as texts and switches and writes each accepted edit
 * straight into that account. The getters read the account at every call and keep no values of
 * their own, so the account must outlive this model and changed() is what makes the page read
 * again. fieldEdited stores texts itself and passes numbers to StoreNumber, which checks their
 * range and reports a refusal through m_fnNotify. The DTMF method is picked in a child list that
 * openDtmfList creates and choiceClosed reads and discards.
 */
#include "app/Accounts/CAdvancedEditorModel.h"

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/EditorText.h"
#include "platform/ui/CLocalizedStrings.h"

using namespace editor_text;

namespace
{
// This table, g_aeDTMF_METHOD and DtmfIndex share one order, 0 to 2; a change to one must be made
// in all three or the page shows one method and stores another.
const char* const g_apszDTMF_VALUES[] = {KV_TEXT_KEY("SettingsRtpInBand"), KV_TEXT_KEY("SettingsNte"),
                                         KV_TEXT_KEY("SettingsSipInfo")};
const CZezuzAccountSettings::EEventTransport g_aeDTMF_METHOD[] = {
    CZezuzAccountSettings::eRTP_INBAND, CZezuzAccountSettings::eRTP_NTE, CZezuzAccountSettings::eSIP_INFO};

// Both limits are accepted: 96 and 125 pass, 95 and 126 are refused.
constexpr int64_t nMIN_NTE_PAYLOAD = 96;
constexpr int64_t nMAX_NTE_PAYLOAD = 125;
constexpr int64_t nMAX_SIP_PORT = 65535;
// The RTP port setter takes 65535 as "leave this end", so the highest port it can store is 65534.
constexpr int64_t nMAX_RTP_PORT = 65534;

int DtmfIndex(int nMethod)
{
    switch (nMethod)
    {
    case CZezuzAccountSettings::eRTP_INBAND: return 0;
    case CZezuzAccountSettings::eRTP_NTE: return 1;
    case CZezuzAccountSettings::eSIP_INFO: return 2;
    // 3 stands for a method outside the tables: DtmfMethodName then gives an empty text and
    // choiceClosed stores nothing.
    default: return 3;
    }
}

const char* NullIfEmpty(const QString& rstrText, const QByteArray& rText)
{
    // An empty field reaches the setters as null, not as an empty string. Otherwise the result
    // points into rText, so the caller must keep that array until the setter returns.
    return rstrText.isEmpty() ? nullptr : rText.constData();
}
}  // namespace

CAdvancedEditorModel::CAdvancedEditorModel(CZezuzAccountSettings& rAccount, FnEditorNotify fnNotify, QObject* pParent)
    : CPageModel(pParent), m_rAccount(rAccount), m_fnNotify(std::move(fnNotify))
{
}

QString CAdvancedEditorModel::DisplayName() const
{
    return Text(m_rAccount.GetDisplayName());
}

QString CAdvancedEditorModel::AuthName() const
{
    return Text(m_rAccount.GetAuthenticationUsername(false));
}

QString CAdvancedEditorModel::VoicemailNumber() const
{
    return Text(m_rAccount.GetVoicemailNumber());
}

bool CAdvancedEditorModel::Mwi() const
{
    return m_rAccount.IsMwiEnabled();
}

QString CAdvancedEditorModel::DtmfMethodName() const
{
    int nIndex = DtmfIndex(m_rAccount.GetDtmfTransportMethod());
    return nIndex < 3 ? Localized(g_apszDTMF_VALUES[nIndex]) : QString();
}

QString CAdvancedEditorModel::NtePayload() const
{
    return Number(m_rAccount.GetDtmfNtePayloadNumber());
}

bool CAdvancedEditorModel::IsNtePayloadEnabled() const
{
    // Depends on the DTMF method, so choiceClosed must emit changed() for the payload row to
    // follow a new choice.
    return m_rAccount.GetDtmfTransportMethod() == CZezuzAccountSettings::eRTP_NTE;
}

bool CAdvancedEditorModel::IlbcMode20() const
{
    // Mode 1 is the switch's on state, matching the 1 or 0 that setSwitch stores; another value
    // reads as off.
    return m_rAccount.GetIlbcPreferredMode() == 1;
}

bool CAdvancedEditorModel::IsIlbcRowEnabled() const
{
    return m_rAccount.IsCodecEnabled(CZezuzAccountSettings::eILBC);
}

bool CAdvancedEditorModel::G729Vad() const
{
    return m_rAccount.IsG729CodecVadEnabled();
}

bool CAdvancedEditorModel::IsG729RowEnabled() const
{
    return m_rAccount.IsCodecEnabled(CZezuzAccountSettings::eG729);
}

bool CAdvancedEditorModel::ForceSendrecv() const
{
    return m_rAccount.IsSendrecvOnLocalResumeForced();
}

QString CAdvancedEditorModel::DialPlusAs() const
{
    return Text(m_rAccount.GetDialPlusAs());
}

QString CAdvancedEditorModel::DialPrefixRemove() const
{
    return Text(m_rAccount.GetDialPrefixToRemove());
}

QString CAdvancedEditorModel::DialPrefixAdd() const
{
    return Text(m_rAccount.GetDialPrefixToPrepend());
}

QString CAdvancedEditorModel::LocalSipPortStart() const
{
    uint16_t uStart = 0;
    // Null marks the end of the range that is not wanted; the getters below do the same.
    m_rAccount.GetLocalSipPortRange(&uStart, nullptr);
    return Number(uStart);
}

QString CAdvancedEditorModel::LocalSipPortEnd() const
{
    uint16_t uEnd = 0;
    m_rAccount.GetLocalSipPortRange(nullptr, &uEnd);
    return Number(uEnd);
}

QString CAdvancedEditorModel::RtpPortStart() const
{
    uint16_t uFirst = 0;
    m_rAccount.GetRtpPorts(&uFirst, nullptr);
    return Number(uFirst);
}

QString CAdvancedEditorModel::RtpPortEnd() const
{
    uint16_t uLast = 0;
    m_rAccount.GetRtpPorts(nullptr, &uLast);
    return Number(uLast);
}

void CAdvancedEditorModel::fieldEdited(int nTag, const QString& rstrText)
{
    QByteArray text = rstrText.toUtf8();
    const char* pszText = NullIfEmpty(rstrText, text);
    switch (nTag)
    {
    case eDISPLAY_NAME: m_rAccount.SetDisplayName(pszText); break;
    case eAUTH_NAME: m_rAccount.SetAuthenticationUsername(pszText); break;
    case eVOICEMAIL: m_rAccount.SetVoicemailNumber(pszText); break;
    case eDIAL_PLUS_AS: m_rAccount.SetDialPlusAs(pszText); break;
    case eDIAL_PREFIX_REMOVE: m_rAccount.SetDialPrefixToRemove(pszText); break;
    case eDIAL_PREFIX_ADD: m_rAccount.SetDialPrefixToPrepend(pszText); break;
    case eNTE_PAYLOAD:
    case eLOCAL_SIP_START:
    case eLOCAL_SIP_END:
    case eRTP_START:
    case eRTP_END: StoreNumber(nTag, rstrText); break;
    // An unknown tag changes nothing, so no signal is sent.
    default: return;
    }
    // Sent after a refused number too, so that the field goes back to the stored value.
    emit changed();
}

void CAdvancedEditorModel::Refuse(const char* pszMessageKey)
{
    // Without a callback the value is still refused, just without a message.
    if (m_fnNotify)
    {
        m_fnNotify(QStringLiteral(KV_TEXT_KEY("Error")), QString::fromLatin1(pszMessageKey));
    }
}

void CAdvancedEditorModel::StoreNumber(int nTag, const QString& rstrText)
{
    int64_t nValue = IntValue(rstrText);
    if (nTag == eNTE_PAYLOAD)
    {
        if (nValue < nMIN_NTE_PAYLOAD || nValue > nMAX_NTE_PAYLOAD)
        {
            Refuse(KV_TEXT_KEY("SettingsInvalidNTEPayload"));
        }
        else if (static_cast<uint32_t>(nValue) != m_rAccount.GetDtmfNtePayloadNumber())
        {
            m_rAccount.SetDtmfNtePayloadNumber(static_cast<uint32_t>(nValue));
        }
        return;
    }
    bool bRtp = nTag == eRTP_START || nTag == eRTP_END;
    // Checked in 64 bits before the cast below, which would turn 70000 into 4464. Port 65535
    // passes for SIP but is refused for RTP, where the setter would take it as "leave this end"
    // and store nothing.
    if (nValue < 1 || nValue > (bRtp ? nMAX_RTP_PORT : nMAX_SIP_PORT))
    {
        Refuse(KV_TEXT_KEY("SettingsInvalidPortValue"));
        return;
    }
    uint16_t uPort = static_cast<uint16_t>(nValue);
    uint16_t uStart = 0;
    uint16_t uEnd = 0;
    if (bRtp)
    {
        m_rAccount.GetRtpPorts(&uStart, &uEnd);
    }
    else
    {
        m_rAccount.GetLocalSipPortRange(&uStart, &uEnd);
    }
    // Picks which end the new port is compared with: for a range of 10000 to 20000, entering 20000
    // as the end returns early, but as the start it is stored.
    bool bFirst = nTag == eLOCAL_SIP_START || nTag == eRTP_START;
    if (uPort == (bFirst ? uStart : uEnd))
    {
        return;
    }
    switch (nTag)
    {
    case eLOCAL_SIP_START: m_rAccount.SetLocalSipPortRangeStart(uPort); break;
    case eLOCAL_SIP_END: m_rAccount.SetLocalSipPortRangeEnd(uPort); break;
    // The setter takes both ends at once, and 65535 keeps the other one: a new start of 12000 is
    // passed as (12000, 65535).
    case eRTP_START: m_rAccount.SetRtpPorts(uPort, 65535); break;
    default: m_rAccount.SetRtpPorts(65535, uPort); break;
    }
}

void CAdvancedEditorModel::setSwitch(int nSwitch, bool bOn)
{
    switch (nSwitch)
    {
    case eMWI: m_rAccount.EnableMwi(bOn); break;
    case eILBC_MODE_20:
        // The row's condition is checked again here, so a switch for a disabled codec neither
        // changes the account nor emits changed().
        if (!IsIlbcRowEnabled())
        {
            return;
        }
        m_rAccount.SetIlbcPreferredMode(bOn ? 1 : 0);
        break;
    case eG729_VAD:
        if (!IsG729RowEnabled())
        {
            return;
        }
        m_rAccount.EnableG729CodecVad(bOn);
        break;
    case eFORCE_SENDRECV: m_rAccount.ForceSendrecvOnLocalResume(bOn); break;
    default: return;
    }
    emit changed();
}

QObject* CAdvancedEditorModel::openDtmfList()
{
    // A list left open by an earlier call is replaced; deleting it also takes it out of this
    // object's children, and null is harmless.
    delete m_pChoice;
    m_pChoice = new CChoiceListModel(Localized(KV_TEXT_KEY("SettingsDTMFMethod")), this);
    // The items must keep the table's order, as choiceClosed uses the selected row as an index
    // into g_aeDTMF_METHOD.
    m_pChoice->SetItems(LocalizedList({g_apszDTMF_VALUES[0], g_apszDTMF_VALUES[1], g_apszDTMF_VALUES[2]}));
    m_pChoice->SetSelection(DtmfIndex(m_rAccount.GetDtmfTransportMethod()));
    return m_pChoice;
}

void CAdvancedEditorModel::choiceClosed()
{
    if (m_pChoice == nullptr)
    {
        return;
    }
    // The selection is read before the list is given up. Clearing the pointer makes a second call
    // return early and stops openDtmfList from deleting the same list again.
    int nIndex = m_pChoice->Selection();
    m_pChoice->deleteLater();
    m_pChoice = nullptr;
    // The method already set (Back with nothing chosen) is no change.
    if (nIndex >= 0 && nIndex < 3 && g_aeDTMF_METHOD[nIndex] != m_rAccount.GetDtmfTransportMethod())
    {
        // Row 1, for example, stores eRTP_NTE. A selection of 3, set for an unlisted method, fails
        // the range check and leaves that method in place.
        m_rAccount.SetDtmfTransportMethod(g_aeDTMF_METHOD[nIndex]);
    }
    emit changed();
}
