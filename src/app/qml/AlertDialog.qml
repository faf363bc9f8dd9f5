import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The one alert of the interface and the wait dialog, as the notification dialog holds them;
// while either is up nothing beneath takes a tap or a key: Esc cancels the alert, Enter takes its
// first button.
Item {
    id: root
    visible: NotificationDialog.visible || NotificationDialog.waitVisible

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
                    objectName: "alertButton0"
                    Layout.fillWidth: true
                    text: NotificationDialog.firstButton
                    onClicked: NotificationDialog.clickButton(0)
                }
                Button {
                    objectName: "alertButton1"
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
