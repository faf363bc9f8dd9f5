// The screens' models as the QML module Kavelo.Models sees them: the program-wide ones as
// singletons, which the program (or a test) provides before loading a screen, the others as types
// that only C++ makes, so that a page's property can name the model it shows.
#pragma once

#include <QJSEngine>
#include <QQmlEngine>

#include "app/Accounts/CAccountEditorModel.h"
#include "app/Accounts/CAccountListModel.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Accounts/CAdvancedEditorModel.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/CCodecEditorModel.h"
#include "app/Accounts/CExtrasEditorModel.h"
#include "app/Accounts/CKeepAliveEditorModel.h"
#include "app/Accounts/CMainSettingsModel.h"
#include "app/Accounts/CPageModel.h"
#include "app/Accounts/CProviderFormModel.h"
#include "app/Accounts/CProviderPickerModel.h"
#include "app/Accounts/CRingtoneChooserModel.h"
#include "app/Accounts/CServerEditorModel.h"
#include "app/Accounts/CSettingsScreens.h"
#include "app/Contacts/CPeopleList.h"
#include "app/Screens/CProgramScreens.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Calls/CDialTab.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/CStringTable.h"
#include "app/Shell/Tabs/CTabBarModel.h"
#include "app/Shell/Tabs/CTabScreen.h"

// The objects behind the singletons; a null one is a screen the program does not show (the
// tab bar says which pages exist).
struct SQmlModels
{
    // These pointers are borrowed. ProvideModels hands each one to the singleton wrapper of its
    // type and deletes nothing.
    CAppDelegate* pDelegate = nullptr;
    // Besides being provided itself, the tab bar is told by ProvideModels which page sets exist,
    // judged by whether the dial tab, settings and program pointers are null. A null tab bar skips
    // that step.
    CTabBarModel* pTabBar = nullptr;
    CDialTab* pDialTab = nullptr;
    CCallController* pCallController = nullptr;
    CAccountWizard* pAccountWizard = nullptr;
    CSettingsScreens* pSettingsScreens = nullptr;
    CProgramScreens* pProgramScreens = nullptr;
};

// Before any engine loads a screen; the objects outlive the engines that use them.
void ProvideModels(const SQmlModels& rstModels);

// A singleton over an object C++ owns: each engine gets the one provided.
template <class T>
class CProvidedSingleton
{
public:
    // Only stores the pointer, so a later call affects engines that have not asked for the
    // singleton yet, while one that already has keeps the object it got.
    static void Provide(T* p) { s_p = p; }
    // The QML engine calls this static function by its fixed name and signature when the singleton
    // is first used. With nothing provided it returns null, and QML then has no object behind the
    // name.
    static T* create(QQmlEngine*, QJSEngine*)
    {
        if (s_p != nullptr)
        {
            // An object handed over by a create function would otherwise belong to the engine,
            // which would delete it at its own end. C++ still owns this one, and further engines
            // may be using it.
            QJSEngine::setObjectOwnership(s_p, QJSEngine::CppOwnership);
        }
        return s_p;
    }

private:
    // Each T has a pointer of its own, shared by all engines in the process. Being inline, it can
    // be defined in a header that several sources include.
    static inline T* s_p = nullptr;
};

// The struct carries only the registration: QML_FOREIGN names the class that QML really sees, and
// the inherited create supplies the object. Two wrappers over the same class would share one
// pointer.
struct SQmlAppDelegate : CProvidedSingleton<CAppDelegate>
{
    // Gives the struct the meta-object that the QML macros attach to, without making it a QObject.
    Q_GADGET
    QML_FOREIGN(CAppDelegate)
    QML_NAMED_ELEMENT(AppDelegate)
    QML_SINGLETON
};

// ProvideModels provides this object before it sets its screen sets, and both happen before an
// engine loads a screen.
struct SQmlTabBarModel : CProvidedSingleton<CTabBarModel>
{
    Q_GADGET
    QML_FOREIGN(CTabBarModel)
    QML_NAMED_ELEMENT(TabBarModel)
    QML_SINGLETON
};

// Providing this object also turns on the dial pages in the tab bar; the two are kept in step by
// ProvideModels.
struct SQmlDialTab : CProvidedSingleton<CDialTab>
{
    Q_GADGET
    QML_FOREIGN(CDialTab)
    QML_NAMED_ELEMENT(DialTab)
    QML_SINGLETON
};

// A null call controller does not change the tab bar's screen sets, and neither does a null
// account wizard or delegate.
struct SQmlCallController : CProvidedSingleton<CCallController>
{
    Q_GADGET
    QML_FOREIGN(CCallController)
    QML_NAMED_ELEMENT(CallController)
    QML_SINGLETON
};

struct SQmlAccountWizard : CProvidedSingleton<CAccountWizard>
{
    Q_GADGET
    QML_FOREIGN(CAccountWizard)
    QML_NAMED_ELEMENT(AccountWizard)
    QML_SINGLETON
};

// Its presence decides the settings set of the tab bar.
struct SQmlSettingsScreens : CProvidedSingleton<CSettingsScreens>
{
    Q_GADGET
    QML_FOREIGN(CSettingsScreens)
    QML_NAMED_ELEMENT(SettingsScreens)
    QML_SINGLETON
};

// Its presence decides the program set of the tab bar.
struct SQmlProgramScreens : CProvidedSingleton<CProgramScreens>
{
    Q_GADGET
    QML_FOREIGN(CProgramScreens)
    QML_NAMED_ELEMENT(ProgramScreens)
    QML_SINGLETON
};

// The alerts and the texts are the same for every engine.
struct SQmlNotificationDialog
{
    // Has no CProvidedSingleton base, because the object comes from
    // CNotificationDialog::instance() and nobody has to provide it.
    Q_GADGET
    QML_FOREIGN(CNotificationDialog)
    QML_NAMED_ELEMENT(NotificationDialog)
    QML_SINGLETON

public:
    // Hands the same instance to each engine and marks it as owned by C++, so that no engine
    // deletes it.
    static CNotificationDialog* create(QQmlEngine*, QJSEngine*);
};

struct SQmlStrings
{
    Q_GADGET
    QML_FOREIGN(CStringTable)
    QML_NAMED_ELEMENT(Strings)
    QML_SINGLETON

public:
    // Each engine gets a table of its own. Ownership is left at its default here, so the engine
    // deletes the table; returning one shared object this way would get it deleted too early.
    static CStringTable* create(QQmlEngine*, QJSEngine*) { return new CStringTable; }
};

// The pages' models, named by their class.
// The dial tab's and the in-call chooser's dial pads.
struct SQmlDialPad
{
    // Uncreatable means that QML may use the name as a property type, while an attempt to make the
    // object in QML fails with this message.
    Q_GADGET
    QML_FOREIGN(CDialPadModel)
    QML_NAMED_ELEMENT(CDialPadModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlTabScreen
{
    // The element name keeps the leading C of the class, unlike the singletons above, whose QML
    // names drop it.
    Q_GADGET
    QML_FOREIGN(CTabScreen)
    QML_NAMED_ELEMENT(CTabScreen)
    QML_UNCREATABLE("Made by the program.")
};

// What every pushed settings screen's model is.
struct SQmlPageModel
{
    Q_GADGET
    QML_FOREIGN(CPageModel)
    QML_NAMED_ELEMENT(CPageModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlAccountEditorModel
{
    // In these wrappers the class name appears in both QML_FOREIGN and QML_NAMED_ELEMENT. The
    // first decides the type and the second the name pages use, so a copy with only one of them
    // changed can still compile yet show QML the wrong class.
    Q_GADGET
    QML_FOREIGN(CAccountEditorModel)
    QML_NAMED_ELEMENT(CAccountEditorModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlAccountListModel
{
    Q_GADGET
    QML_FOREIGN(CAccountListModel)
    QML_NAMED_ELEMENT(CAccountListModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlAdvancedEditorModel
{
    Q_GADGET
    QML_FOREIGN(CAdvancedEditorModel)
    QML_NAMED_ELEMENT(CAdvancedEditorModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlChoiceListModel
{
    Q_GADGET
    QML_FOREIGN(CChoiceListModel)
    QML_NAMED_ELEMENT(CChoiceListModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlCodecEditorModel
{
    Q_GADGET
    QML_FOREIGN(CCodecEditorModel)
    QML_NAMED_ELEMENT(CCodecEditorModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlExtrasEditorModel
{
    Q_GADGET
    QML_FOREIGN(CExtrasEditorModel)
    QML_NAMED_ELEMENT(CExtrasEditorModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlKeepAliveEditorModel
{
    Q_GADGET
    QML_FOREIGN(CKeepAliveEditorModel)
    QML_NAMED_ELEMENT(CKeepAliveEditorModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlMainSettingsModel
{
    // Pages refer to the element name as text, so renaming it here shows up when a page is loaded
    // and not when the C++ is compiled.
    Q_GADGET
    QML_FOREIGN(CMainSettingsModel)
    QML_NAMED_ELEMENT(CMainSettingsModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlProviderFormModel
{
    Q_GADGET
    QML_FOREIGN(CProviderFormModel)
    QML_NAMED_ELEMENT(CProviderFormModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlProviderPickerModel
{
    Q_GADGET
    QML_FOREIGN(CProviderPickerModel)
    QML_NAMED_ELEMENT(CProviderPickerModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlRingtoneChooserModel
{
    Q_GADGET
    QML_FOREIGN(CRingtoneChooserModel)
    QML_NAMED_ELEMENT(CRingtoneChooserModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlServerEditorModel
{
    Q_GADGET
    QML_FOREIGN(CServerEditorModel)
    QML_NAMED_ELEMENT(CServerEditorModel)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlAboutScreen
{
    // No include above is named after this class. Its definition comes in through one of them, and
    // the registration needs the complete type, so an include that looks unused may still be
    // required. The same goes for the screens below, apart from CPeopleList.
    Q_GADGET
    QML_FOREIGN(CAboutScreen)
    QML_NAMED_ELEMENT(CAboutScreen)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlContactsScreen
{
    Q_GADGET
    QML_FOREIGN(CContactsScreen)
    QML_NAMED_ELEMENT(CContactsScreen)
    QML_UNCREATABLE("Made by the program.")
};

// Every page's list of people to choose from.
struct SQmlPeopleList
{
    Q_GADGET
    QML_FOREIGN(CPeopleList)
    QML_NAMED_ELEMENT(CPeopleList)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlHelpScreen
{
    Q_GADGET
    QML_FOREIGN(CHelpScreen)
    QML_NAMED_ELEMENT(CHelpScreen)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlInCallDialler
{
    Q_GADGET
    QML_FOREIGN(CInCallDialler)
    QML_NAMED_ELEMENT(CInCallDialler)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlRecentsScreen
{
    Q_GADGET
    QML_FOREIGN(CRecentsScreen)
    QML_NAMED_ELEMENT(CRecentsScreen)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlSpeedDialScreen
{
    Q_GADGET
    QML_FOREIGN(CSpeedDialScreen)
    QML_NAMED_ELEMENT(CSpeedDialScreen)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlSipTraceViewer
{
    Q_GADGET
    QML_FOREIGN(CSipTraceViewer)
    QML_NAMED_ELEMENT(CSipTraceViewer)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlAppTraceScreen
{
    Q_GADGET
    QML_FOREIGN(CAppTraceScreen)
    QML_NAMED_ELEMENT(CAppTraceScreen)
    QML_UNCREATABLE("Made by the program.")
};

struct SQmlVoicemailScreen
{
    Q_GADGET
    QML_FOREIGN(CVoicemailScreen)
    QML_NAMED_ELEMENT(CVoicemailScreen)
    QML_UNCREATABLE("Made by the program.")
};
