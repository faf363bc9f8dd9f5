import QtQuick
import QtTest
import "qrc:/qml"

// The shell's screens offscreen: customising the tab order by dragging, outside text shown as
// plain text, the splash and the tab bar rendered for review, and a bar item's badge and state.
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
        var before = probe.storeCount
        var row = findChild(page, "tabRow_3")
        verify(row !== null)
        dragRow(row, 5)
        mouseClick(findChild(page, "customizeDoneButton"))
        compare(probe.storeCount, before)
        compare(tabBarModel.getIndexOfTabBarItem(3), 3)
    }

    function test_2_dragVoicemailIntoMoreStoresAtOnce() {
        var page = createTemporaryObject(customizeComponent, testCase)
        var before = probe.storeCount
        var row = findChild(page, "tabRow_3")
        dragRow(row, 100)
        compare(probe.storeCount, before + 1)
        verify(tabBarModel.getIndexOfTabBarItem(3) > 3)
        verify(tabBarModel.vmBadgeShown)
        compare(probe.storedIndexOf(3), tabBarModel.getIndexOfTabBarItem(3))
    }

    function test_3_outsideTextIsPlainText() {
        var page = createTemporaryObject(placeholderComponent, testCase,
                                         { screenTitle: "<img src=\"http://127.0.0.1:" + probe.listenerPort + "/x.png\">" })
        waitForRendering(page)
        wait(300)
        compare(probe.listenerConnections(), 0)
    }

    function test_4_renderSplashAndTabBar() {
        var splash = createTemporaryObject(splashComponent, testCase)
        waitForRendering(splash)
        grabImage(splash).save(probe.outputFolder + "/splash.png")
        splash.destroy()
        var shell = createTemporaryObject(shellComponent, testCase)
        waitForRendering(shell)
        var image = grabImage(shell)
        compare(image.width, 360)
        image.save(probe.outputFolder + "/tabbar.png")
    }

    function test_5_barItemShowsItsBadgeAndItsDisabledState() {
        var shell = createTemporaryObject(shellComponent, testCase)
        var id = tabBarModel.tabIdAt(0)
        var button = findChild(shell, "tabButton_" + id)
        var badge = findChild(shell, "tabBadge_" + id)
        verify(button.enabled)
        verify(!badge.visible)
        tabBarModel.setBadgeValue(id, "2")
        verify(badge.visible)
        compare(findChild(shell, "tabBadgeText_" + id).text, "2")
        tabBarModel.setItemEnabled(id, false)
        verify(!button.enabled)
        tabBarModel.setItemEnabled(id, true)
        tabBarModel.setBadgeValue(id, "")
        verify(!badge.visible)
        verify(button.enabled)
    }

    function test_6_renderOneAndTwoCallScreens() {
        probe.putCall(0)
        var screen = createTemporaryObject(callComponent, testCase)
        compare(findChild(screen, "oneCallContact").text, "Alice")
        verify(findChild(screen, "functionButton4").enabled)
        waitForRendering(screen)
        grabImage(screen).save(probe.outputFolder + "/onecall.png")
        probe.putCall(1)
        verify(findChild(screen, "twoCallsView").visible)
        verify(!findChild(screen, "oneCallView").visible)
        waitForRendering(screen)
        grabImage(screen).save(probe.outputFolder + "/twocalls.png")
    }
}
