// The Dial tab's model: the number being typed, the twelve keys with their long presses (speed
// dial, voicemail, "+"), the erase key that repeats while held, the call key, the contact that
// matches the number, the hidden codes, the call key's colour, the registration banner and the
// voicemail badge. QML only lays these out and forwards the key events. Main thread only; the
// long press and the erase repetition are delayed performs on the main run loop, never cancelled:
// the press flags make stale ones do nothing.
#pragma once

#include <stdint.h>

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "app/Shell/Engine/ScreenInterfaces.h"

// What the dial pad reads of the settings and the defaults; the program's comes from the engine
// facade and the standard user defaults.
struct SDialPadEnvironment
{
    // The active account's voicemail number; empty without one.
    std::function<QString()> fnVoicemailNumber;
    // Null without an active account.
    std::function<QString()> fnAccountName;
    // False when there is no settings object.
    std::function<bool()> fnShowExtraAccountOptions;
    // The application delegate's registration state; 3 registered.
    std::function<int()> fnRegistrationState;
    // The stored number of a speed-dial entry; null when none.
    std::function<QString(unsigned)> fnSpeedDial;
    static SDialPadEnvironment Program(std::function<int()> fnRegistrationState);
};

class CDialPadModel : public QObject, public IDialPad
{
    Q_OBJECT
    Q_PROPERTY(QString phoneText READ PhoneText NOTIFY changed)
    Q_PROPERTY(QString contactLabel READ ContactLabel NOTIFY changed)
    Q_PROPERTY(QString providerLabel READ ProviderLabel NOTIFY changed)
    Q_PROPERTY(bool actionEnabled READ ActionEnabled NOTIFY changed)
    Q_PROPERTY(bool callKeyGreen READ CallKeyGreen NOTIFY changed)
    Q_PROPERTY(bool bannerVisible READ BannerVisible NOTIFY changed)
    Q_PROPERTY(QString badgeText READ BadgeText NOTIFY changed)
    Q_PROPERTY(QString badgeImage READ BadgeImage NOTIFY changed)
    Q_PROPERTY(bool badgeVisible READ BadgeVisible NOTIFY changed)

public:
    static constexpr double dLONG_PRESS_S = 1.0;
    static constexpr double dERASE_REPEAT_S = 0.1;
    static constexpr int nBUTTONS = 12;

    explicit CDialPadModel(SDialPadEnvironment stEnvironment, QObject* pParent = nullptr);
    ~CDialPadModel() override;

    // Key of a title's first character: button index (-1 none) and speed-dial entry (-1 none).
    static int buttonDigitToButtonIndex(QChar c);
    static int buttonDigitToSpeedDialEntryNo(QChar c);

    // Key events (the key's title).
    Q_INVOKABLE void buttonPressedDownDigit(const QString& rstrTitle);
    Q_INVOKABLE void buttonPressedDigit(const QString& rstrTitle);
    Q_INVOKABLE void buttonUpOutsideDigit(const QString& rstrTitle);
    Q_INVOKABLE void buttonPressedDownErase();
    Q_INVOKABLE void buttonPressedErase();
    Q_INVOKABLE void buttonUpOutsideErase() { buttonPressedErase(); }
    Q_INVOKABLE void buttonPressedGreen();
    // Adds the typed number to the address book (nothing for an empty field).
    Q_INVOKABLE void buttonPressedAction();
    // The number typed in the field itself.
    Q_INVOKABLE void textFieldChanged(const QString& rstrText);
    // The keyboard's keys. A digit, * or # is taken once, from the press, as the pad's key is
    // pressed; the release of the same key lets it go with the character of its press, whatever
    // the release says (Shift let go first turns "*" into "8"). The scan code tells keys apart
    // where the platform gives one (0 otherwise). True when the event was the pad's.
    Q_INVOKABLE bool typedKeyPressed(int nKey, quint32 uScanCode, const QString& rstrText, bool bAutoRepeat);
    Q_INVOKABLE bool typedKeyReleased(int nKey, quint32 uScanCode, const QString& rstrText, bool bAutoRepeat);

    // IDialPad.
    void setNetworkStatus(int nStatus) override;
    void setIsRegistering(bool bRegistering) override;
    Q_INVOKABLE void setNumberMessages(int nNew) override;
    void callTerminated() override {}
    void setPhoneLabel(const QString& rstrNumber) override;

    Q_INVOKABLE void resetPhoneLabel();
    // The address book changed: the number typed is looked up again.
    void refreshContact();
    // The screen comes into view: the call key's colour and the account's name are shown anew.
    Q_INVOKABLE void viewWillAppear();
    // Leaving it, pending long presses and erases do nothing.
    Q_INVOKABLE void viewWillDisappear() { resetButtonStates(); }
    void shouldDisplayVmBadge(bool bDisplay);
    void updateProviderLabel();
    void resetButtonStates();
    void QuickDial(int nEntry);
    // The in-call dialler's: every dial hands the number here instead of calling.
    void setSecondCallDelegate(std::function<void(const QString&)> fnNumberDialled);
    // Who adds a number to the address book: the screen's add-contact manager.
    void setAddContactHandler(std::function<void(const QString&)> fnAddContact);

    QString PhoneText() const { return m_strPhone; }
    QString ContactLabel() const { return m_strContactLabel; }
    QString ProviderLabel() const { return m_strProvider; }
    bool ActionEnabled() const { return m_bActionEnabled; }
    bool CallKeyGreen() const { return m_nLastKnownNetworkStatus == 4; }
    bool BannerVisible() const { return m_bBannerVisible; }
    QString BadgeText() const { return m_strBadgeText; }
    QString BadgeImage() const { return m_strBadgeImage; }
    bool BadgeVisible() const { return m_bBadgeVisible; }

signals:
    void changed();

private:
    struct SButtonAlternateFunction
    {
        int8_t bButtonDown = 0;
        int8_t bButtonSelectorLaunched = 0;
        int8_t bButtonSelectorExecuted = 0;
    };

    static void AlternateFunctionAfterDelay(void* pTarget, void* pObject);
    static void EraseDigitAfterDelay(void* pTarget, void* pObject);
    void buttonAlternateFunction(int nButton);
    void eraseDigit();
    void lookupContact(const QString& rstrNumber);
    bool checkCheatCode();
    void playSound(int nSound);
    void SetText(const QString& rstrText);

    SDialPadEnvironment m_stEnvironment;
    std::function<void(const QString&)> m_fnSecondCall;
    std::function<void(const QString&)> m_fnAddContact;
    // A pad key held down on the keyboard, with the character its press gave.
    struct STypedKey
    {
        int nKey = 0;
        quint32 uScanCode = 0;
        QChar c;
    };
    // Where in m_vecTyped the released key is; -1 when it is none of them.
    int TypedKeyIndex(int nKey, quint32 uScanCode, const QString& rstrText) const;

    SButtonAlternateFunction m_stButtonErase;
    std::vector<STypedKey> m_vecTyped;
    SButtonAlternateFunction m_astButtonDigits[nBUTTONS];
    QChar m_acButtonChars[nBUTTONS];
    bool m_bShouldDisplayVmBadge = false;
    int32_t m_nLastKnownNetworkStatus = 0;

    QString m_strPhone;
    QString m_strContactLabel;
    QString m_strProvider;
    bool m_bActionEnabled = false;
    bool m_bBannerVisible = false;
    QString m_strBadgeText = QStringLiteral("0");
    QString m_strBadgeImage;
    bool m_bBadgeVisible = false;
};
