import QtQuick
import QtTest
import "../../../../src/app/qml"
import Kavelo.ShellTests
import Kavelo.Models

// The alert on screen offscreen: a new alert waits until the one on screen is answered, an
// alert asked for in any state shows while inactive but not in the background, and the delegate
// hears of a tapped button once.
TestCase {
    id: testCase
    name: "Alert"
    when: windowShown
    visible: true
    width: 360
    height: 640

    Component {
        id: alertComponent
        AlertDialog {
            width: 360
            height: 640
        }
    }

    function init() {
        AlertProbe.reset()
    }
    function cleanup() {
        AlertProbe.reset()
    }

    function test_table_data() {
        return [
            { tag: "active", state: 0, anyState: false, shown: true },
            { tag: "inactive", state: 1, anyState: false, shown: false },
            { tag: "background", state: 2, anyState: false, shown: false },
            { tag: "inactive in any state", state: 1, anyState: true, shown: true },
            { tag: "background in any state", state: 2, anyState: true, shown: false }
        ]
    }
    function test_table(data) {
        var alert = createTemporaryObject(alertComponent, testCase)
        AlertProbe.showOne("Old", "on screen")
        verify(alert.visible)
        AlertProbe.setState(data.state)
        AlertProbe.showTwo("New <b>title</b>", "Message", data.anyState)
        // The old alert stays until answered, whatever the new one's fate.
        var title = findChild(alert, "alertTitle")
        compare(title.text, "Old")
        verify(!findChild(alert, "alertButton1").visible)
        mouseClick(findChild(alert, "alertButton0"))
        compare(alert.visible, data.shown)
        compare(NotificationDialog.visible, data.shown)
        compare(title.text, data.shown ? "New <b>title</b>" : "")
        compare(title.textFormat, Text.PlainText)
        compare(AlertProbe.clicks, [])
    }

    function test_tapTellsTheDelegateOnce() {
        var alert = createTemporaryObject(alertComponent, testCase)
        AlertProbe.showTwo("Title", "Message", false)
        var second = findChild(alert, "alertButton1")
        verify(second.visible)
        compare(second.text, "Second")
        mouseClick(second)
        compare(AlertProbe.clicks, [1])
        verify(!NotificationDialog.visible)
        verify(!alert.visible)
        AlertProbe.showOne("Later", "No delegate")
        verify(!findChild(alert, "alertButton1").visible)
        mouseClick(findChild(alert, "alertButton0"))
        compare(AlertProbe.clicks, [1])
    }
}
