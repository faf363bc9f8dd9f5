import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The one alert of the interface and the wait dialog, as the notification dialog holds them;
// while either is up nothing beneath takes a tap or a key: Esc cancels the alert, Enter takes its
// first button, Tab goes between its buttons and Space presses the one in focus. The keyboard goes
// back where the user types once the alert has gone: where it was when that was a field, else the
// field last typed in that is still on screen (a button pressed before the alert takes no text).
FocusScope {
    id: root
    visible: NotificationDialog.visible || NotificationDialog.waitVisible
    property Item returnFocusTo: null
    property Item lastTextField: null

    function takesText(item: Item): bool {
        return item instanceof TextInput || item instanceof TextEdit
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const item = root.Window.activeFocusItem
            if (!root.visible && root.takesText(item))
                root.lastTextField = item
        }
    }
    onVisibleChanged: {
        if (visible) {
            returnFocusTo = Window.activeFocusItem
            forceActiveFocus()
            return
        }
        let target = returnFocusTo
        if (!takesText(target) && lastTextField && lastTextField.visible && lastTextField.enabled)
            target = lastTextField
        if (target)
            target.forceActiveFocus()
        returnFocusTo = null
    }
    Keys.onPressed: (event) => { event.accepted = true }
    // Each alert starts on its first button, the safe one, shown in focus as after a Tab.
    Connections {
        target: NotificationDialog
        function onShown() { firstButton.forceActiveFocus(Qt.TabFocusReason) }
    }

    Rectangle {
        anchors.fill: parent
        color: "#80000000"
    }
    MouseArea {
        anchors.fill: parent
    }
    Pane {
        objectName: "alert"
        visible: NotificationDialog.visible
        anchors.centerIn: parent
        width: Math.min(root.width - 40, 300)
        ColumnLayout {
            width: parent.width
            Label {
                objectName: "alertTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.bold: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: NotificationDialog.title
            }
            Label {
                objectName: "alertMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: NotificationDialog.message
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    id: firstButton
                    objectName: "alertButton0"
                    focus: true
                    KeyNavigation.tab: secondButton.visible ? secondButton : firstButton
                    KeyNavigation.backtab: KeyNavigation.tab
                    Layout.fillWidth: true
                    text: NotificationDialog.firstButton
                    onClicked: NotificationDialog.clickButton(0)
                }
                Button {
                    id: secondButton
                    objectName: "alertButton1"
                    KeyNavigation.tab: firstButton
                    KeyNavigation.backtab: firstButton
                    Layout.fillWidth: true
                    visible: NotificationDialog.secondButton !== ""
                    text: NotificationDialog.secondButton
                    onClicked: NotificationDialog.clickButton(1)
                }
            }
        }
    }
    Shortcut {
        sequences: ["Esc"]
        enabled: NotificationDialog.visible
        onActivated: NotificationDialog.escape()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: NotificationDialog.visible
        onActivated: NotificationDialog.enter()
    }
    WaitDialog {
        anchors.centerIn: parent
        width: Math.min(root.width - 40, 300)
    }
}
