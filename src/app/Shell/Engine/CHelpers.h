// Operations the screens share: the application's display name, URI display, the geometry of a
// form cell's text field, moving a form out of the keyboard's way, the engine's reaction to a
// changed active account, and the HTTP Basic credential. No state; main thread only.
#pragma once

#include <stdint.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CZezuzAccountSettings;
class IKavelovumoManagerDelegate;

// A form cell's switch: one action at a time, replaced whenever the cell is wired again.
struct SFormSwitch
{
    bool bOn = false;
    std::function<void(bool)> fnAction;
    void Toggle(bool bOn);
};

struct SFormCell
{
    QString strLabel;
    double dContentWidth = 320;
    std::unique_ptr<SFormSwitch> pAccessorySwitch;
};

struct SFieldFrame
{
    double dX;
    double dY;
    double dWidth;
    double dHeight;
};

class CHelpers
{
public:
    static constexpr double dMIN_LABEL_WIDTH = 100;
    static constexpr double dKEYBOARD_ANIMATION_S = 0.3;

    CHelpers() = delete;

    static QString getApplicationDisplayName();
    static QString updateUriForDisplay(const QString& rstrUri) { return rstrUri; }
    // The text field beside a cell label measured at dLabelWidth (bold, 16 points).
    static SFieldFrame TextFieldFrame(double dLabelWidth, double dContentWidth);
    // The switch of the cell, made when the cell has none; earlier actions are dropped.
    static SFormSwitch& addSwitchToCell(SFormCell& rCell, bool bOn, std::function<void(bool)> fnAction);
    // The view height while the keyboard shows; nothing when the view is already adjusted (its
    // height differs from the saved one).
    static std::optional<double> KeyboardAdjustedHeight(double dViewHeight, double dSavedHeight, double dKeyboardHeight,
                                                        bool bModal, double dTabBarHeight);
    // -1: registration redone only; else bit 2 the media configuration, bit 4 the keep-alive.
    static void applyActiveAccountModification(int32_t nBits, IKavelovumoManagerDelegate* pDelegate,
                                               const std::function<void()>& rfnResetKeepAlive);
    // The same for the running engine, through the manager's delegate and the facade.
    static void applyActiveAccountModification(int32_t nBits);
    // RFC 4648 Base64 with "=" padding, sized for the whole input.
    static QByteArray Base64(const QByteArray& rBytes);
    // "Basic " and the Base64 of the UTF-8 of "user:password", whatever its length.
    static QByteArray BasicAuthorization(const QString& rstrUser, const QString& rstrPassword);
    // The same for the active account; empty without one.
    static QByteArray ActiveAccountBasicAuthorization();
    // The engine's active account; null without an engine, settings or account.
    static CZezuzAccountSettings* ActiveAccount();
    // What the user knows an account by: its name, or for an account without one its user and
    // registrar ("alice@sip.example.com"). Only shown, never stored as the name.
    static QString AccountTitle(CZezuzAccountSettings& rAccount);
};
