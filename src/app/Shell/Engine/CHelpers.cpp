/*
 * Carries out small jobs for the screens: laying out form cells, wiring their switches, passing on
 * account changes, and naming and authorizing the active account. Each call works from its
 * arguments or from the running engine and keeps nothing between calls. The credential path runs
 * from the active account through the "user:password" text to Base64, and a missing account or a
 * failed encoding step yields empty bytes at that stage.
 */
#include "app/Shell/Engine/CHelpers.h"

#include <vector>

#include "Framework/Crypto/CBase64.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Engine/CKavelovumoManager.h"

namespace
{
constexpr double dFIELD_Y = 9;
constexpr double dFIELD_HEIGHT = 30;
// This value has each bit set, the media and keep-alive bits included, so it must be tested before
// them.
constexpr int32_t nALL_BITS = -1;
constexpr int32_t nMEDIA_BIT = 0x2;
constexpr int32_t nKEEP_ALIVE_BIT = 0x4;
}  // namespace

void SFormSwitch::Toggle(bool bNewOn)
{
    bOn = bNewOn;
    // The new state is stored before the action runs, so an action that reads the switch sees the
    // value it was called with. A switch without an action just changes state.
    if (fnAction)
    {
        fnAction(bOn);
    }
}

QString CHelpers::getApplicationDisplayName()
{
    return QString::asprintf("%s", "Kavelo-vumo");
}

SFieldFrame CHelpers::TextFieldFrame(double dLabelWidth, double dContentWidth)
{
    // The 10 points of margin are added only to labels that reach the minimum. In a cell 320 wide,
    // a label of 80 counts as 100 and gives x 120 and width 170; a label of 100 counts as 110 and
    // gives x 130 and width 160.
    const double dLabel = dLabelWidth < dMIN_LABEL_WIDTH ? dMIN_LABEL_WIDTH : dLabelWidth + 10;
    return SFieldFrame{dLabel + 20, dFIELD_Y, dContentWidth - dLabel - 50, dFIELD_HEIGHT};
}

SFormSwitch& CHelpers::addSwitchToCell(SFormCell& rCell, bool bOn, std::function<void(bool)> fnAction)
{
    if (!rCell.pAccessorySwitch)
    {
        rCell.pAccessorySwitch = std::make_unique<SFormSwitch>();
    }
    SFormSwitch& rSwitch = *rCell.pAccessorySwitch;
    // The state is set directly and not through Toggle, so wiring a cell runs neither the old
    // action nor the new one. The returned reference lasts as long as the cell keeps its switch.
    rSwitch.fnAction = nullptr;
    rSwitch.bOn = bOn;
    rSwitch.fnAction = std::move(fnAction);
    return rSwitch;
}

std::optional<double> CHelpers::KeyboardAdjustedHeight(double dViewHeight, double dSavedHeight, double dKeyboardHeight,
                                                       bool bModal, double dTabBarHeight)
{
    if (dViewHeight != dSavedHeight)
    {
        return std::nullopt;
    }
    // The keyboard also covers the tab bar, whose height is already outside a view that is not
    // modal. With a view of 400, a keyboard of 216 and a bar of 49, a modal view shrinks to 184
    // and another to 233.
    return bModal ? dViewHeight - dKeyboardHeight : dViewHeight - (dKeyboardHeight - dTabBarHeight);
}

void CHelpers::applyActiveAccountModification(int32_t nBits, IKavelovumoManagerDelegate* pDelegate,
                                              const std::function<void()>& rfnResetKeepAlive)
{
    if (nBits == nALL_BITS)
    {
        if (pDelegate != nullptr)
        {
            pDelegate->resetRegistration();
        }
        return;
    }
    // The two bits are independent: 0x6 updates the media configuration first and then resets the
    // keep-alive. A missing delegate or function skips only its own part.
    if ((nBits & nMEDIA_BIT) != 0 && pDelegate != nullptr)
    {
        pDelegate->updateMediaConfiguration();
    }
    if ((nBits & nKEEP_ALIVE_BIT) != 0 && rfnResetKeepAlive)
    {
        rfnResetKeepAlive();
    }
}

void CHelpers::applyActiveAccountModification(int32_t nBits)
{
    applyActiveAccountModification(nBits, CKavelovumoManager::instance().delegate(), [] {
        // The facade is looked up when the action runs, and without an engine nothing is reset.
        if (CZevClientManager* pFacade = CZevClientManager::Instance())
        {
            pFacade->ResetKeepAlive();
        }
    });
}

QByteArray CHelpers::Base64(const QByteArray& rBytes)
{
    // 4 characters for each started group and a terminator: no credential length is cut.
    const size_t uInLen = static_cast<size_t>(rBytes.size());
    // 4 input bytes start two groups, so the buffer gets 4 * 2 + 1 = 9 bytes; empty input still
    // gets 1.
    std::vector<uint8_t> vecOut(4 * ((uInLen + 2) / 3) + 1, 0);
    CBase64 base64;
    if (base64.Begin(CCipher::eENCRYPT, CCipher::eDEFAULT_MODE, nullptr, 0, nullptr, 0) != resS_OK)
    {
        return QByteArray();
    }
    unsigned uWritten = 0;
    if (uInLen != 0)
    {
        unsigned uLen = 0;
        if (base64.Update(reinterpret_cast<const uint8_t*>(rBytes.constData()), static_cast<unsigned>(uInLen),
                          vecOut.data(), &uLen) != resS_OK)
        {
            return QByteArray();
        }
        uWritten = uLen;
    }
    unsigned uTail = 0;
    // End writes what Update held back, so it must start right behind the characters already
    // written. The two counts together give the length of the result.
    if (base64.End(vecOut.data() + uWritten, &uTail) != resS_OK)
    {
        return QByteArray();
    }
    uWritten += uTail;
    return QByteArray(reinterpret_cast<const char*>(vecOut.data()), static_cast<int>(uWritten));
}

QByteArray CHelpers::BasicAuthorization(const QString& rstrUser, const QString& rstrPassword)
{
    return QByteArray("Basic ") + Base64((rstrUser + QLatin1Char(':') + rstrPassword).toUtf8());
}

CZezuzAccountSettings* CHelpers::ActiveAccount()
{
    CZevClientManager* pFacade = CZevClientManager::Instance();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    return pSettings != nullptr ? pSettings->GetActiveAccount() : nullptr;
}

QString CHelpers::AccountTitle(CZezuzAccountSettings& rAccount)
{
    const QString strName = QString::fromUtf8(rAccount.GetAccountName().CStr()).trimmed();
    if (!strName.isEmpty())
    {
        return strName;
    }
    const QString strUser = QString::fromUtf8(rAccount.GetUsername().CStr()).trimmed();
    const QString strRegistrar = QString::fromUtf8(rAccount.GetRegistrarAddress().CStr()).trimmed();
    // With one part missing the other stands alone without the "@"; with both missing the title is
    // empty.
    if (strUser.isEmpty() || strRegistrar.isEmpty())
    {
        return strUser + strRegistrar;
    }
    return strUser + QLatin1Char('@') + strRegistrar;
}

QByteArray CHelpers::ActiveAccountBasicAuthorization()
{
    CZezuzAccountSettings* pAccount = ActiveAccount();
    if (pAccount == nullptr)
    {
        return QByteArray();
    }
    return BasicAuthorization(QString::fromUtf8(pAccount->GetUsername().CStr()),
                              QString::fromUtf8(pAccount->GetPassword().CStr()));
}
