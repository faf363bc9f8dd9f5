import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The one alert of the interface and the wait dialog, as the notification dialog holds them;
// while either is up nothing beneath takes a tap or a key: Esc cancels the alert, Enter takes its
// first button, Tab goes between its buttons and Space presses the one in focus. The keyboard goes
// back where it was once the alert has gone.
FocusScope {
    id: root
    visible: NotificationDialog.visible || NotificationDialog.waitVisible
    property Item returnFocusTo: null

    onVisibleChanged: {
        if (visible) {
            returnFocusTo = Window.activeFocusItem
            forceActiveFocus()
        } else if (returnFocusTo) {
            returnFocusTo.forceActiveFocus()
            returnFocusTo = null
        }
    }
    Keys.onPressed: (event) => { event.accepted = true }
    // Each alert starts on its first button, the safe one.
    Connections {
        target: NotificationDialog
        function onShown() { firstButton.forceActiveFocus() }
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
