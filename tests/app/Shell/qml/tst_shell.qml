import QtQuick
import QtTest
import "../../../../src/app/qml"
import Kavelo.ShellTests
import Kavelo.Models

// The shell's screens offscreen: customising the tab order by dragging, outside text shown as
// plain text, the splash, the tab bar, the Dial tab and the call screens rendered for review, and
// a bar item's badge and state.
TestCase {
    id: testCase
    name: "Shell"
    when: windowShown
    visible: true
    width: 360
    height: 640

    Component {
        id: customizeComponent
        CustomizeTabs {
            width: 360
            height: 640
        }
    }
    Component {
        id: placeholderComponent
        Placeholder {
            width: 360
            height: 640
        }
    }
    Component {
        id: callComponent
        CallScreen {
            width: 360
            height: 640
        }
    }
    Component {
        id: splashComponent
        Splash {
            width: 360
            height: 640
        }
    }
    Component {
        id: wizardComponent
        Wizard {
            width: 360
            height: 640
        }
    }
    Component {
        id: shellComponent
        TabShell {
            width: 360
            height: 640
        }
    }

    function dragRow(row, dy) {
        mousePress(row, 40, 22)
        var steps = 10
        for (var i = 1; i <= steps; ++i)
            mouseMove(row, 40, 22 + dy * i / steps, -1, Qt.LeftButton)
        mouseRelease(row, 40, 22 + dy)
    }

    function test_1_unchangedEditStoresNothing() {
        var page = createTemporaryObject(customizeComponent, testCase)
        var before = ShellProbe.storeCount
        var row = findChild(page, "tabRow_3")
        verify(row !== null)
        dragRow(row, 5)
        mouseClick(findChild(page, "customizeDoneButton"))
        compare(ShellProbe.storeCount, before)
        compare(TabBarModel.getIndexOfTabBarItem(3), 3)
    }

    function test_2_dragVoicemailIntoMoreStoresAtOnce() {
        var page = createTemporaryObject(customizeComponent, testCase)
        var before = ShellProbe.storeCount
        var row = findChild(page, "tabRow_3")
        dragRow(row, 100)
        compare(ShellProbe.storeCount, before + 1)
        verify(TabBarModel.getIndexOfTabBarItem(3) > 3)
        verify(TabBarModel.vmBadgeShown)
        compare(ShellProbe.storedIndexOf(3), TabBarModel.getIndexOfTabBarItem(3))
    }

    function test_3_outsideTextIsPlainText() {
        var page = createTemporaryObject(placeholderComponent, testCase,
                                         { screenTitle: "<img src=\"http://127.0.0.1:" + ShellProbe.listenerPort + "/x.png\">" })
        waitForRendering(page)
        wait(300)
        compare(ShellProbe.listenerConnections(), 0)
    }

    function test_4_renderSplashAndTabBar() {
        var splash = createTemporaryObject(splashComponent, testCase)
        waitForRendering(splash)
        grabImage(splash).save(ShellProbe.outputFolder + "/splash.png")
        splash.destroy()
        var shell = createTemporaryObject(shellComponent, testCase)
        waitForRendering(shell)
        var image = grabImage(shell)
        compare(image.width, 360)
        image.save(ShellProbe.outputFolder + "/tabbar.png")
    }

    function test_5_barItemShowsItsBadgeAndItsDisabledState() {
        var shell = createTemporaryObject(shellComponent, testCase)
        var id = TabBarModel.tabIdAt(0)
        var button = findChild(shell, "tabButton_" + id)
        var badge = findChild(shell, "tabBadge_" + id)
        verify(button.enabled)
        verify(!badge.visible)
        TabBarModel.setBadgeValue(id, "2")
        verify(badge.visible)
        compare(findChild(shell, "tabBadgeText_" + id).text, "2")
        TabBarModel.setItemEnabled(id, false)
        verify(!button.enabled)
        TabBarModel.setItemEnabled(id, true)
        TabBarModel.setBadgeValue(id, "")
        verify(!badge.visible)
        verify(button.enabled)
    }

    // Voicemail was dragged off the bar above: the dial pad carries its badge.
    function test_6_renderDialTabWithNumberContactAndBadge() {
        var shell = createTemporaryObject(shellComponent, testCase)
        AppDelegate.selectedIndex = TabBarModel.getIndexOfTabBarItem(2)
        DialTab.dialPad.textFieldChanged("15550100")
        DialTab.dialPad.setNumberMessages(3)
        var pad = findChild(shell, "phoneField")
        verify(pad !== null)
        compare(pad.text, "15550100")
        var label = findChild(shell, "contactLabel")
        compare(label.text, "Ann Example")
        var badge = findChild(shell, "voicemailBadge")
        verify(badge.visible)
        waitForRendering(shell)
        var image = grabImage(shell)
        compare(image.width, 360)
        image.save(ShellProbe.outputFolder + "/dialpad.png")
        DialTab.dialPad.resetPhoneLabel()
        AppDelegate.selectedIndex = 0
    }

    // The action key opens the number's card on the Contacts tab; a tapped value dials it.
    function test_7_actionKeyOpensTheCardWhoseValueDials() {
        var shell = createTemporaryObject(shellComponent, testCase)
        AppDelegate.selectedIndex = TabBarModel.getIndexOfTabBarItem(2)
        DialTab.dialPad.textFieldChanged("15550100")
        waitForRendering(shell)
        mouseClick(findChild(shell, "actionKey"))
        compare(AppDelegate.selectedIndex, TabBarModel.getIndexOfTabBarItem(1))
        var card = findChild(shell, "contactCard")
        tryVerify(function () { return card.visible })
        compare(findChild(shell, "cardName").text, "Ann Example")
        var value = findChild(shell, "cardValue0")
        waitForRendering(shell)
        mouseClick(value)
        compare(ShellProbe.dials(), ["+1 555 0100"])
        mouseClick(findChild(shell, "cardBack"))
        verify(!card.visible)
        DialTab.dialPad.resetPhoneLabel()
        AppDelegate.selectedIndex = 0
    }

    // The hidden code typed on the Dial tab opens the trace placeholder over it until Done.
    function test_8_hiddenCodeOpensTheTracePlaceholder() {
        var shell = createTemporaryObject(shellComponent, testCase)
        AppDelegate.selectedIndex = TabBarModel.getIndexOfTabBarItem(2)
        DialTab.dialPad.resetPhoneLabel()
        waitForRendering(shell)
        var trace = findChild(shell, "tracePlaceholder")
        verify(!trace.visible)
        var keys = "**64091"
        for (var i = 0; i < keys.length; ++i)
            mouseClick(findChild(shell, "key" + keys[i]))
        verify(trace.visible)
        compare(DialTab.dialPad.phoneText, "")
        mouseClick(findChild(shell, "traceDone"))
        verify(!trace.visible)
        AppDelegate.selectedIndex = 0
    }

    function test_9_renderOneAndTwoCallScreens() {
        ShellProbe.putCall(0)
        var screen = createTemporaryObject(callComponent, testCase)
        compare(findChild(screen, "oneCallContact").text, "Alice")
        verify(findChild(screen, "functionButton4").enabled)
        waitForRendering(screen)
        grabImage(screen).save(ShellProbe.outputFolder + "/onecall.png")
        ShellProbe.putCall(1)
        verify(findChild(screen, "twoCallsView").visible)
        verify(!findChild(screen, "oneCallView").visible)
        waitForRendering(screen)
        grabImage(screen).save(ShellProbe.outputFolder + "/twocalls.png")
    }

    // The configuration wizard's welcome page; its start button asks for the picker.
    function test_9w_renderWizardWelcomeAndStart() {
        var wizard = createTemporaryObject(wizardComponent, testCase)
        verify(findChild(wizard, "welcome").visible)
        compare(findChild(wizard, "welcomeText").text, AccountWizard.welcomeText)
        waitForRendering(wizard)
        grabImage(wizard).save(ShellProbe.outputFolder + "/wizard.png")
        verify(AccountWizard.picker === null)
        mouseClick(findChild(wizard, "welcomeStart"))
        verify(AccountWizard.picker !== null)
        tryVerify(function () { return findChild(wizard, "providerPicker") !== null })
    }
}
