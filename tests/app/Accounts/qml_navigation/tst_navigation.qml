pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtTest
import "../../../../src/app/qml"
import Kavelo.AccountsTests
import Kavelo.Models

// The settings screens on one navigation stack, as the Settings tab holds them, and the wizard on
// its own: each pushed screen is reached by tapping, checked for its title bar, and left by Back,
// Esc or Alt+Left.
TestCase {
    id: testCase
    name: "Navigation"
    when: windowShown
    visible: true
    width: 400
    height: 1500

    // Without the slides, which are not what is checked here.
    StackView {
        id: stack
        anchors.fill: parent
        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
        replaceEnter: null
        replaceExit: null
        initialItem: SettingsRoot {
            settings: NavigationProbe.mainSettings()
            openAccountList: function () { return NavigationProbe.accountList() }
        }
    }
    Component {
        id: wizardComponent
        Wizard {
            width: testCase.width
            height: testCase.height
        }
    }

    function settle(view) {
        tryCompare(view, "busy", false, 10000)
        wait(20)
    }
    function item(name, view) {
        const target = view || stack
        const found = findChild(target.currentItem, name)
        verify(found !== null, name)
        verify(found.visible, name + " visible")
        return found
    }
    function tap(name, view) {
        mouseClick(item(name, view))
        settle(view || stack)
    }
    function leave(how, backName, view) {
        if (how === "button")
            mouseClick(item(backName, view))
        else if (how === "Esc")
            keyClick(Qt.Key_Escape)
        else
            keyClick(Qt.Key_Left, Qt.AltModifier)
        settle(view || stack)
    }
    // Back to the root by Esc, the way a user leaves: the account editor drops its copy.
    function cleanup() {
        stack.visible = true
        NotificationDialog.dismissCurrentNotification()
        for (let n = 0; n < 8 && stack.depth > 1; ++n) {
            leave("Esc")
            const confirmation = findChild(stack.currentItem, "accountEditorConfirmation")
            if (confirmation && confirmation.opened) {
                confirmation.accept()
                settle(stack)
            }
        }
        compare(stack.depth, 1)
    }

    // The root has a title and no Back; nothing leaves it.
    function test_a_root_has_no_back() {
        const root = stack.currentItem
        compare(findChild(root, "back").visible, false)
        compare(findChild(root, "backTitle").text, Strings.text("TabBarItemSettings"))
        keyClick(Qt.Key_Escape)
        settle(stack)
        compare(stack.currentItem, root)
    }

    function test_back_leaves_every_pushed_screen_data() {
        const editor = ["settingsAccounts", "accountRowsDetail0_0"]
        const advanced = [...editor, "accountEditorAdvanced"]
        return [
            { tag: "account list", path: ["settingsAccounts"], page: "accountList", back: "accountListBack" },
            { tag: "starting screen list", path: ["settingsStartupScreen"], page: "choiceList", back: "choiceListBack" },
            { tag: "noise suppression list", path: ["settingsNoiseSuppression"], page: "choiceList",
              back: "choiceListBack" },
            { tag: "account editor", path: editor, page: "accountEditor", back: "accountEditorCancel" },
            { tag: "server editor", path: editor.concat(["accountEditorServer"]), page: "serverEditor",
              back: "serverEditorBack" },
            { tag: "transport list", path: editor.concat(["accountEditorServer", "serverTransport"]),
              page: "choiceList", back: "choiceListBack" },
            { tag: "advanced editor", path: advanced, page: "advancedEditor", back: "advancedEditorBack" },
            { tag: "DTMF list", path: advanced.concat(["advancedDtmfMethod"]), page: "choiceList",
              back: "choiceListBack" },
            { tag: "codec editor", path: advanced.concat(["advancedCodecsWiFi"]), page: "codecEditor",
              back: "codecEditorBack" },
            { tag: "keep-alive editor", path: advanced.concat(["advancedKeepAlive"]), page: "keepAliveEditor",
              back: "keepAliveEditorBack" },
            { tag: "extras editor", path: editor.concat(["accountEditorExtras"]), page: "extrasEditor",
              back: "extrasEditorBack" },
            { tag: "SRTP list", path: editor.concat(["accountEditorExtras", "extrasSrtp"]), page: "choiceList",
              back: "choiceListBack" },
        ]
    }
    function test_back_leaves_every_pushed_screen(data) {
        for (const how of ["button", "Esc", "Alt+Left"]) {
            for (const name of data.path)
                tap(name)
            const page = stack.currentItem
            const depth = stack.depth
            compare(page.objectName, data.page, how)
            verify(item(data.back).visible, how)
            verify(item(data.back + "Title").text.length > 0, "a title on " + data.tag)
            const below = stack.get(depth - 2)
            leave(how, data.back)
            compare(stack.depth, depth - 1, how + " leaves " + data.tag)
            compare(stack.currentItem, below, how)
            cleanup()
        }
    }

    // Left by Back, the list keeps the value it was opened with, and the screen applies that.
    function test_choice_list_left_by_back_keeps_its_value() {
        NavigationProbe.setNoiseSuppression(3)
        tap("settingsNoiseSuppression")
        compare(findChild(stack.currentItem, "choiceCheck3").visible, true)
        leave("button", "choiceListBack")
        compare(NavigationProbe.noiseSuppression(), 3)
        tap("settingsNoiseSuppression")
        leave("Esc")
        compare(NavigationProbe.noiseSuppression(), 3)
        // A tapped row still chooses and closes.
        tap("settingsStartupScreen")
        tap("choiceRow1")
        compare(stack.depth, 1)
        compare(NavigationProbe.startupScreen(), 1)
        tap("settingsStartupScreen")
        leave("Alt+Left")
        compare(NavigationProbe.startupScreen(), 1)
    }

    function typeInto(fieldName, text) {
        const field = item(fieldName)
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Delete)
        keyClick(Qt.Key_Delete)
        for (const c of text)
            keyClick(c)
    }

    // What a sub-screen wrote stays in the copy after its Back (also the value still being
    // typed); the account editor's Cancel asks, then drops the copy: the stored account is as it was.
    function test_sub_screen_back_keeps_and_cancel_discards() {
        tap("settingsAccounts")
        tap("accountRowsDetail0_0")
        const editorPage = stack.currentItem
        tap("accountEditorServer")
        typeInto("serverRegistrarField", "10.0.0.7")
        leave("Esc")
        compare(stack.currentItem, editorPage)
        tap("accountEditorServer")
        compare(item("serverRegistrarField").text, "10.0.0.7")
        leave("button", "serverEditorBack")
        compare(NavigationProbe.registrarOf("A"), "127.0.0.1")

        leave("button", "accountEditorCancel")
        compare(stack.currentItem, editorPage, "a touched copy is asked about first")
        const confirmation = findChild(editorPage, "accountEditorConfirmation")
        tryCompare(confirmation, "opened", true)
        confirmation.accept()
        settle(stack)
        compare(stack.currentItem.objectName, "accountList")
        compare(NavigationProbe.registrarOf("A"), "127.0.0.1")
        compare(NavigationProbe.accountCount(), 2)
    }

    // An emptied keep-alive interval is asked about first: Back stays until the answer.
    function test_a_screen_waiting_for_its_question_stays() {
        for (const name of ["settingsAccounts", "accountRowsDetail0_0", "accountEditorAdvanced", "advancedKeepAlive"])
            tap(name)
        const page = stack.currentItem
        compare(page.objectName, "keepAliveEditor")
        const field = item("keepAliveUdpWiFiField")
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Delete)
        leave("Esc")
        compare(stack.currentItem, page)
        const question = findChild(page, "keepAliveQuestion")
        tryCompare(question, "opened", true)
        mouseClick(findChild(question, "keepAliveStoreZero"))
        tryCompare(question, "opened", false)
        leave("Esc")
        compare(stack.currentItem.objectName, "advancedEditor")
    }

    // The same road with Done on the account editor commits what the sub-screen wrote.
    function test_sub_screen_back_then_done_commits() {
        tap("settingsAccounts")
        tap("accountRowsDetail1_0")
        tap("accountEditorServer")
        typeInto("serverRegistrarField", "10.0.0.8")
        leave("Alt+Left")
        tap("accountEditorDone")
        compare(stack.currentItem.objectName, "accountList")
        compare(NavigationProbe.registrarOf("B"), "10.0.0.8")
    }

    // The wizard's manual road: Done on the server screen runs the account editor's Done, which
    // finds no user name; the wizard, the editor and the server screen stay. Back leaves the
    // server screen with the registrar kept; Back on the untouched picker closes it.
    function test_wizard_server_done_does_not_close_an_incomplete_account() {
        const wizard = createTemporaryObject(wizardComponent, testCase)
        const view = findChild(wizard, "wizardStack")
        item("welcomeStart", view)
        tap("welcomeStart", view)
        compare(view.currentItem.objectName, "providerPicker")
        AccountWizard.selectManual()
        settle(view)
        compare(view.currentItem.objectName, "accountEditor")
        tap("accountEditorServer", view)
        const field = item("serverRegistrarField", view)
        field.forceActiveFocus()
        for (const c of "10.0.0.9")
            keyClick(c)
        NotificationDialog.dismissCurrentNotification()
        tap("serverEditorDone", view)
        compare(NotificationDialog.visible, true)
        compare(NotificationDialog.title, Strings.text("SettingsMissingInfo"))
        NotificationDialog.dismissCurrentNotification()
        verify(wizard.visible)
        compare(view.currentItem.objectName, "serverEditor")
        compare(item("serverRegistrarField", view).text, "10.0.0.9")
        compare(NavigationProbe.accountCount(), 2)
        leave("Esc", "", view)
        compare(view.currentItem.objectName, "accountEditor")
        // The touched copy is asked about before the editor goes.
        leave("button", "accountEditorCancel", view)
        const confirmation = findChild(view.currentItem, "accountEditorConfirmation")
        tryCompare(confirmation, "opened", true)
        confirmation.accept()
        settle(view)
        compare(view.currentItem.objectName, "providerPicker")
        leave("button", "providerPickerBack", view)
        compare(view.depth, 1)
        compare(NavigationProbe.accountCount(), 2)
    }

    // The wizard over a pushed settings page, with the tab shell hidden under it as the window
    // hides it: Esc and Alt+Left leave the wizard's page and leave the settings page alone.
    function test_the_wizard_over_a_settings_page_takes_the_keys() {
        tap("settingsAccounts")
        const wizard = createTemporaryObject(wizardComponent, testCase)
        stack.visible = Qt.binding(function () { return !wizard.visible })
        const view = findChild(wizard, "wizardStack")
        for (const how of ["Esc", "Alt+Left"]) {
            tap("welcomeStart", view)
            compare(view.currentItem.objectName, "providerPicker", how)
            leave(how, "", view)
            compare(view.depth, 1, how + " leaves the picker")
            compare(stack.depth, 2, how + " leaves the settings page")
        }
        // The welcome page has no Back: nothing answers.
        keyClick(Qt.Key_Escape)
        compare(stack.depth, 2)
        compare(view.depth, 1)
        wizard.visible = false
        leave("Esc")
        compare(stack.depth, 1)
    }
}
