#include "app/Models/QmlModels.h"

// Made by qt_add_qml_module; nothing else in a program refers to it, so naming it here keeps the
// module's registration linked in.
void qml_register_types_Kavelo_Models();

void ProvideModels(const SQmlModels& rstModels)
{
    static void (*volatile s_pfnRegister)() = &qml_register_types_Kavelo_Models;
    (void)s_pfnRegister;
    SQmlAppDelegate::Provide(rstModels.pDelegate);
    SQmlTabBarModel::Provide(rstModels.pTabBar);
    SQmlDialTab::Provide(rstModels.pDialTab);
    SQmlCallController::Provide(rstModels.pCallController);
    SQmlAccountWizard::Provide(rstModels.pAccountWizard);
    SQmlSettingsScreens::Provide(rstModels.pSettingsScreens);
    SQmlProgramScreens::Provide(rstModels.pProgramScreens);
    if (rstModels.pTabBar != nullptr)
    {
        // The tabs show the pages whose models are here.
        rstModels.pTabBar->SetScreenSets(
            (rstModels.pDialTab != nullptr ? CTabBarModel::eSCREENS_DIAL : 0u) |
            (rstModels.pSettingsScreens != nullptr ? CTabBarModel::eSCREENS_SETTINGS : 0u) |
            (rstModels.pProgramScreens != nullptr ? CTabBarModel::eSCREENS_PROGRAM : 0u));
    }
}

CNotificationDialog* SQmlNotificationDialog::create(QQmlEngine*, QJSEngine*)
{
    QJSEngine::setObjectOwnership(&CNotificationDialog::instance(), QJSEngine::CppOwnership);
    return &CNotificationDialog::instance();
}
