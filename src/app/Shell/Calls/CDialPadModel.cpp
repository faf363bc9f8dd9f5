/*
 * Turns pad, keyboard and text-field input into one phone number, then dials it, hands it to a
 * second-call callback, takes it as a hidden code or looks up its contact. A press arms the key's
 * flags and may queue a delayed call on the main run loop; the release reads those flags to tell a
 * tap, which types the character, from a finished hold. Keyboard keys go through the same press
 * and release pair. Settings and speed dials come through SDialPadEnvironment, whose functions are
 * called without a test for empty, so they must be set before use.
 */
#include "app/Shell/Calls/CDialPadModel.h"

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/LocalizedText.h"
#include "app/Shell/QVLog.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CRunLoop.h"
#include "platform/ui/CUserDefaults.h"

namespace
{
// A key title may carry this glyph for the asterisk; buttonPressedDigit stores a plain '*'
// instead, which the hidden codes are compared with.
constexpr QChar cHEAVY_ASTERISK(0x2731);
// Sounds 0 to 11 are the pad keys' own button indexes; this one serves "+", the erase key and the
// call key.
constexpr int nSOUND_OTHER = 12;
constexpr int nSTATUS_REGISTERED = 4;
constexpr int nREGISTRATION_REGISTERED = 3;

// An empty title gives a null character, which has button index -1 and which buttonPressedDigit
// does not type.
QChar KeyChar(const QString& rstrTitle)
{
    return rstrTitle.isEmpty() ? QChar() : rstrTitle.at(0);
}
}  // namespace

SDialPadEnvironment SDialPadEnvironment::Program(std::function<int()> fnRegistrationState)
{
    SDialPadEnvironment st;
    // The active account is asked for at each call, not captured here, so a change of account
    // shows without building a new environment.
    st.fnVoicemailNumber = [] {
        CZezuzAccountSettings* pAccount = CHelpers::ActiveAccount();
        return pAccount != nullptr ? QString::fromUtf8(pAccount->GetVoicemailNumber().CStr()) : QString();
    };
    st.fnAccountName = [] {
        CZezuzAccountSettings* pAccount = CHelpers::ActiveAccount();
        return pAccount != nullptr ? CHelpers::AccountTitle(*pAccount) : QString();
    };
    st.fnShowExtraAccountOptions = [] {
        CZevClientManager* pFacade = CZevClientManager::Instance();
        CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
        if (pSettings == nullptr)
        {
            return false;
        }
        pSettings->SetExtraAccountOptionsVisible(true);
        return true;
    };
    st.fnRegistrationState = std::move(fnRegistrationState);
    // The entry number is the one from buttonDigitToSpeedDialEntryNo: key "2" is entry 0 and reads
    // "speed_dial_entry_0". The null string for a missing entry matters, as
    // buttonAlternateFunction tests isNull() to let the key type its digit instead.
    st.fnSpeedDial = [](unsigned uEntry) {
        const std::string strKey = "speed_dial_entry_" + std::to_string(uEntry);
        platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
        return rDefaults.Has(strKey) ? QString::fromStdString(rDefaults.GetString(strKey)) : QString();
    };
    return st;
}

CDialPadModel::CDialPadModel(SDialPadEnvironment stEnvironment, QObject* pParent)
    : QObject(pParent), m_stEnvironment(std::move(stEnvironment))
{
    resetPhoneLabel();
    resetButtonStates();
}

CDialPadModel::~CDialPadModel()
{
    // Pending long presses and erases would reach a screen that is gone.
    platform::ui::CRunLoop::Main().CancelAllPerforms(this);
}

// Follows the pad's layout row by row: "1" to "9" give 0 to 8, "*" 9, "0" 10 and "#" 11. The
// result indexes m_astButtonDigits and m_acButtonChars, so callers must rule out -1 first.
int CDialPadModel::buttonDigitToButtonIndex(QChar c)
{
    if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
    {
        return c.unicode() - '1';
    }
    if (c == QLatin1Char('*') || c == cHEAVY_ASTERISK)
    {
        return 9;
    }
    if (c == QLatin1Char('0'))
    {
        return 10;
    }
    return c == QLatin1Char('#') ? 11 : -1;
}

// Key "1" has index 0 and gives -1, which callers take as voicemail. The others move down by one:
// "2" gives 0, "9" gives 7, "*" 8 and "#" 10. "0" would give 9, but its hold is handled before the
// entry is used.
int CDialPadModel::buttonDigitToSpeedDialEntryNo(QChar c)
{
    const int nIndex = buttonDigitToButtonIndex(c);
    return nIndex <= 0 ? -1 : nIndex - 1;
}

// Silent without a delegate or for a negative number, so an unknown key's index of -1 can be
// passed straight in.
void CDialPadModel::playSound(int nSound)
{
    IKavelovumoManagerDelegate* pDelegate = CKavelovumoManager::instance().delegate();
    if (pDelegate != nullptr && nSound >= 0)
    {
        pDelegate->playSound(nSound);
    }
}

void CDialPadModel::buttonPressedDownDigit(const QString& rstrTitle)
{
    const QChar c = KeyChar(rstrTitle);
    const int nIndex = buttonDigitToButtonIndex(c);
    QVLog("[MainDialerController(%p)::buttonPressedDownDigit-button: %c]", static_cast<void*>(this), c.toLatin1());
    // Long presses work on an empty field alone; with a number already there the key is not armed
    // and its release just types the character.
    if (nIndex < 0 || !m_strPhone.isEmpty())
    {
        return;
    }
    SButtonAlternateFunction& rKey = m_astButtonDigits[nIndex];
    if (rKey.bButtonDown)
    {
        return;
    }
    rKey.bButtonDown = 1;
    // While the launched flag is set, an earlier delayed call has not fired yet, so no second one
    // is queued for the key.
    if (rKey.bButtonSelectorLaunched || rKey.bButtonSelectorExecuted)
    {
        return;
    }
    rKey.bButtonSelectorLaunched = 1;
    m_acButtonChars[nIndex] = c;
    // The index itself travels in the pointer argument, so nothing is allocated or has to be
    // freed. The character was stored just before because the handler gets no title.
    platform::ui::CRunLoop::Main().PerformAfterDelay(
        &AlternateFunctionAfterDelay, this, reinterpret_cast<void*>(static_cast<intptr_t>(nIndex)), dLONG_PRESS_S);
}

void CDialPadModel::AlternateFunctionAfterDelay(void* pTarget, void* pObject)
{
    static_cast<CDialPadModel*>(pTarget)->buttonAlternateFunction(
        static_cast<int>(reinterpret_cast<intptr_t>(pObject)));
}

// Runs when the hold time is over. It acts if the key is still down and leaves the executed flag
// set if the hold found something to do; the release then reads that flag in buttonPressedDigit.
void CDialPadModel::buttonAlternateFunction(int nButton)
{
    SButtonAlternateFunction& rKey = m_astButtonDigits[nButton];
    const QChar c = m_acButtonChars[nButton];
    QVLog("[MainDialerController(%p)::buttonAlternateFunction-button:%c down:%i selectorLaunched: %i executed:%i]",
          static_cast<void*>(this), c.toLatin1(), rKey.bButtonDown, rKey.bButtonSelectorLaunched,
          rKey.bButtonSelectorExecuted);
    // A key let go early has its down flag cleared, so the late call falls through to clearing the
    // launched flag.
    if (rKey.bButtonDown && rKey.bButtonSelectorLaunched && !rKey.bButtonSelectorExecuted)
    {
        rKey.bButtonSelectorExecuted = 1;
        const int nEntry = buttonDigitToSpeedDialEntryNo(c);
        if (c == QLatin1Char('0'))
        {
            playSound(nSOUND_OTHER);
            setPhoneLabel(m_strPhone + QLatin1Char('+'));
        }
        else if (nEntry >= 0)
        {
            const QString strStored = m_stEnvironment.fnSpeedDial(static_cast<unsigned>(nEntry));
            if (!strStored.isNull())
            {
                setPhoneLabel(strStored);
            }
            else
            {
                // Nothing is stored for this key, so the hold counts as not executed and the
                // release types the digit like a tap.
                rKey.bButtonSelectorExecuted = 0;
            }
        }
        else
        {
            // Reached with entry -1, that is key "1". The number is put in the field here; the
            // call itself waits for the release.
            const QString strVoicemail = m_stEnvironment.fnVoicemailNumber();
            if (!strVoicemail.isEmpty())
            {
                setPhoneLabel(strVoicemail);
            }
            else
            {
                rKey.bButtonSelectorExecuted = 0;
            }
        }
    }
    // Cleared whatever happened above: the release takes launched 0 with executed 1 as a finished
    // hold, and a later press can queue a new call.
    rKey.bButtonSelectorLaunched = 0;
}

// The release of a key. After a finished hold it dials what the hold put in the field; otherwise
// it types the character. For example, "2" held with entry 0 stored calls QuickDial(0), while a
// short tap still has the launched flag set and appends "2".
void CDialPadModel::buttonPressedDigit(const QString& rstrTitle)
{
    QChar c = KeyChar(rstrTitle);
    if (c == cHEAVY_ASTERISK)
    {
        c = QLatin1Char('*');
    }
    const int nIndex = buttonDigitToButtonIndex(c);
    QVLog("[MainDialerController(%p)::buttonPressedDigit-button: %c]", static_cast<void*>(this), c.toLatin1());
    SButtonAlternateFunction* pKey = nIndex >= 0 ? &m_astButtonDigits[nIndex] : nullptr;
    if (pKey != nullptr && pKey->bButtonDown && !pKey->bButtonSelectorLaunched && pKey->bButtonSelectorExecuted)
    {
        // Holding "0" has already put "+" in the field, and it stays there as the start of a
        // number.
        if (c != QLatin1Char('0'))
        {
            QuickDial(buttonDigitToSpeedDialEntryNo(c));
        }
        pKey->bButtonSelectorExecuted = 0;
    }
    else if (!c.isNull())
    {
        playSound(c == QLatin1Char('+') ? nSOUND_OTHER : nIndex);
        setPhoneLabel(m_strPhone + c);
        // The second-call dialler takes the hidden codes as ordinary digits.
        if (!m_fnSecondCall)
        {
            checkCheatCode();
        }
    }
    if (pKey != nullptr)
    {
        pKey->bButtonDown = 0;
    }
}

void CDialPadModel::buttonUpOutsideDigit(const QString& rstrTitle)
{
    const int nIndex = buttonDigitToButtonIndex(KeyChar(rstrTitle));
    if (nIndex >= 0)
    {
        // Clearing the flags makes the pending long press do nothing, and no character is typed.
        m_astButtonDigits[nIndex] = SButtonAlternateFunction();
    }
}

bool CDialPadModel::typedKeyPressed(int nKey, quint32 uScanCode, const QString& rstrText, bool bAutoRepeat)
{
    if (rstrText.size() != 1 || buttonDigitToButtonIndex(rstrText[0]) < 0)
    {
        return false;
    }
    // Repeats are claimed as the pad's but not acted on, so a key held on the keyboard counts as
    // one long press.
    if (!bAutoRepeat)
    {
        m_vecTyped.push_back({nKey, uScanCode, rstrText[0]});
        buttonPressedDownDigit(rstrText);
    }
    return true;
}

int CDialPadModel::TypedKeyIndex(int nKey, quint32 uScanCode, const QString& rstrText) const
{
    const int nCount = static_cast<int>(m_vecTyped.size());
    for (int i = 0; i < nCount; ++i)
    {
        const STypedKey& rst = m_vecTyped[static_cast<size_t>(i)];
        // Scan codes decide when both events have one, since the key code may change with Shift
        // between press and release; otherwise the key codes are compared.
        if (uScanCode != 0 && rst.uScanCode != 0 ? rst.uScanCode == uScanCode : rst.nKey == nKey)
        {
            return i;
        }
    }
    // Without scan codes a key let go after Shift has another code than at its press: a pad
    // character is taken for the key held longest.
    const bool bPadText = rstrText.size() == 1 && buttonDigitToButtonIndex(rstrText[0]) >= 0;
    // Keys are appended as they are pressed, so index 0 is the one held longest.
    return bPadText && uScanCode == 0 && nCount > 0 ? 0 : -1;
}

bool CDialPadModel::typedKeyReleased(int nKey, quint32 uScanCode, const QString& rstrText, bool bAutoRepeat)
{
    const int nIndex = TypedKeyIndex(nKey, uScanCode, rstrText);
    if (nIndex < 0)
    {
        return false;
    }
    if (!bAutoRepeat)
    {
        // The character is copied before its entry is erased, and the press's character is used
        // even if the release carries another.
        const QChar c = m_vecTyped[static_cast<size_t>(nIndex)].c;
        m_vecTyped.erase(m_vecTyped.begin() + nIndex);
        buttonPressedDigit(QString(c));
    }
    return true;
}

// Finishes a hold: the second-call callback gets the number in the field, an entry of 0 or more is
// dialled from the stored speed dial, and -1 calls voicemail if the account has a number. The
// field is emptied in each case.
void CDialPadModel::QuickDial(int nEntry)
{
    if (m_fnSecondCall)
    {
        m_fnSecondCall(m_strPhone);
    }
    else if (nEntry >= 0)
    {
        CKavelovumoManager::instance().dial(m_stEnvironment.fnSpeedDial(static_cast<unsigned>(nEntry)));
    }
    else if (!m_stEnvironment.fnVoicemailNumber().isEmpty())
    {
        CKavelovumoManager::instance().callVoiceMail();
    }
    resetPhoneLabel();
}

// The first erase comes after one repeat interval, not at once; a tap shorter than that is made
// good by buttonPressedErase.
void CDialPadModel::buttonPressedDownErase()
{
    m_stButtonErase.bButtonDown = 1;
    m_stButtonErase.bButtonSelectorLaunched = 1;
    platform::ui::CRunLoop::Main().PerformAfterDelay(&EraseDigitAfterDelay, this, nullptr, dERASE_REPEAT_S);
}

void CDialPadModel::EraseDigitAfterDelay(void* pTarget, void*)
{
    static_cast<CDialPadModel*>(pTarget)->eraseDigit();
}

// Removes the last character and queues itself again while more are left. Holding the key on "123"
// gives "12" after about 0.1 s, "1" after 0.2 s and an empty field after 0.3 s, where the
// repetition ends.
void CDialPadModel::eraseDigit()
{
    if (!m_stButtonErase.bButtonDown)
    {
        return;
    }
    playSound(nSOUND_OTHER);
    if (m_strPhone.size() <= 1)
    {
        m_stButtonErase.bButtonSelectorLaunched = 0;
        resetPhoneLabel();
    }
    else
    {
        setPhoneLabel(m_strPhone.left(m_strPhone.size() - 1));
        platform::ui::CRunLoop::Main().PerformAfterDelay(&EraseDigitAfterDelay, this, nullptr, dERASE_REPEAT_S);
    }
    m_stButtonErase.bButtonSelectorExecuted = 1;
}

void CDialPadModel::buttonPressedErase()
{
    // No repetition has run yet, so this was a short tap and one character goes now. Clearing the
    // flags afterwards stops any erase still queued.
    if (!m_stButtonErase.bButtonSelectorExecuted)
    {
        eraseDigit();
    }
    m_stButtonErase = SButtonAlternateFunction();
}

void CDialPadModel::buttonPressedGreen()
{
    playSound(nSOUND_OTHER);
    if (m_fnSecondCall)
    {
        m_fnSecondCall(m_strPhone);
    }
    else if (m_stEnvironment.fnRegistrationState() == nREGISTRATION_REGISTERED &&
             !CKavelovumoManager::instance().dial(m_strPhone))
    {
        // Refused before it was placed (the alert says why): the number stays to dial again.
        return;
    }
    resetPhoneLabel();
}

// Replaces the whole number with the field's text, without a key sound or a check for hidden
// codes.
void CDialPadModel::textFieldChanged(const QString& rstrText)
{
    m_strPhone = rstrText;
    m_bActionEnabled = !rstrText.isEmpty();
    lookupContact(rstrText);
    emit changed();
}

// Sets number, action flag and contact name together before changed() is emitted, so QML does not
// see a new number with an old name. An empty number is the same as a reset.
void CDialPadModel::setPhoneLabel(const QString& rstrNumber)
{
    if (rstrNumber.isEmpty())
    {
        resetPhoneLabel();
        return;
    }
    m_bActionEnabled = true;
    m_strPhone = rstrNumber;
    lookupContact(m_strPhone);
    emit changed();
}

void CDialPadModel::resetPhoneLabel()
{
    m_bActionEnabled = false;
    m_strPhone.clear();
    m_strContactLabel.clear();
    emit changed();
}

void CDialPadModel::refreshContact()
{
    if (!m_strPhone.isEmpty())
    {
        lookupContact(m_strPhone);
        emit changed();
    }
}

// Sets the label without emitting changed(); callers do that. One match shows its name, while
// three show the first name and a count of 2. The voicemail title is used when no contact matches
// and the number equals the account's.
void CDialPadModel::lookupContact(const QString& rstrNumber)
{
    const std::vector<SContact> vecContacts =
        CKavelovumoManager::instance().searchContactsWithNumber(rstrNumber, false);
    if (vecContacts.size() == 1)
    {
        m_strContactLabel = vecContacts[0].strName;
    }
    else if (vecContacts.size() > 1)
    {
        m_strContactLabel = QString::fromStdString(FormatLocalized(
            "ContactXAndOthers", {vecContacts[0].strName.toStdString(), std::to_string(vecContacts.size() - 1)}));
    }
    else
    {
        const QString strVoicemail = m_stEnvironment.fnVoicemailNumber();
        m_strContactLabel = !strVoicemail.isEmpty() && rstrNumber == strVoicemail
                                ? QString::fromStdString(platform::ui::LocalizedString("Voicemail"))
                                : QString();
    }
}

bool CDialPadModel::checkCheatCode()
{
    if (m_strPhone == QLatin1String("**64091"))
    {
        CKavelovumoManager::instance().showTraceDialog();
        resetPhoneLabel();
        return true;
    }
    // The options are switched on when the whole code matches; if there is no settings object the
    // typed text stays in the field.
    if (m_strPhone == QLatin1String("**58130") && m_stEnvironment.fnShowExtraAccountOptions())
    {
        resetPhoneLabel();
        return true;
    }
    return false;
}

void CDialPadModel::setNetworkStatus(int nStatus)
{
    m_nLastKnownNetworkStatus = nStatus;
    emit changed();
}

void CDialPadModel::setIsRegistering(bool bRegistering)
{
    m_bBannerVisible = bRegistering;
    emit changed();
}

// 1 to 9 show the count, so 3 gives "3" on "Badge"; 12 or -1 gives "BadgeMessage" without text.
// Other values set the text to "0", which shouldDisplayVmBadge later reads as no messages, so the
// text is kept up to date even while the badge is switched off.
void CDialPadModel::setNumberMessages(int nNew)
{
    if (nNew > 9 || nNew == -1)
    {
        m_strBadgeText.clear();
        m_strBadgeImage = QStringLiteral("BadgeMessage");
    }
    else if (nNew >= 1)
    {
        m_strBadgeText = QString::asprintf("%u", static_cast<unsigned>(nNew));
        m_strBadgeImage = QStringLiteral("Badge");
    }
    else
    {
        m_strBadgeText = QStringLiteral("0");
    }
    if (m_bShouldDisplayVmBadge)
    {
        m_bBadgeVisible = nNew >= 1 || nNew == -1;
    }
    emit changed();
}

void CDialPadModel::shouldDisplayVmBadge(bool bDisplay)
{
    if (bDisplay == m_bShouldDisplayVmBadge)
    {
        return;
    }
    m_bShouldDisplayVmBadge = bDisplay;
    // An empty text stands for messages without a shown count, so "0" alone hides the badge.
    m_bBadgeVisible = bDisplay && m_strBadgeText != QLatin1String("0");
    emit changed();
}

void CDialPadModel::viewWillAppear()
{
    setNetworkStatus(m_nLastKnownNetworkStatus);
    updateProviderLabel();
}

void CDialPadModel::updateProviderLabel()
{
    m_strProvider = m_stEnvironment.fnAccountName();
    emit changed();
}

void CDialPadModel::resetButtonStates()
{
    // With the held keys forgotten, a keyboard key released after this is no longer the pad's and
    // types nothing.
    m_vecTyped.clear();
    m_stButtonErase = SButtonAlternateFunction();
    for (SButtonAlternateFunction& rKey : m_astButtonDigits)
    {
        rKey = SButtonAlternateFunction();
    }
}

void CDialPadModel::setSecondCallDelegate(std::function<void(const QString&)> fnNumberDialled)
{
    // An empty function brings back normal dialling and the hidden codes.
    m_fnSecondCall = std::move(fnNumberDialled);
}

void CDialPadModel::setAddContactHandler(std::function<void(const QString&)> fnAddContact)
{
    m_fnAddContact = std::move(fnAddContact);
}

void CDialPadModel::buttonPressedAction()
{
    if (!m_strPhone.isEmpty() && m_fnAddContact)
    {
        m_fnAddContact(m_strPhone);
    }
}
