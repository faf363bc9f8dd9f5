import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The one alert of the interface and the wait dialog, as the notification dialog holds them;
// while either is up nothing beneath takes a tap.
Item {
    id: root
    visible: notificationDialog.visible || notificationDialog.waitVisible

    Rectangle {
        anchors.fill: parent
        color: "#80000000"
    }
    MouseArea {
        anchors.fill: parent
    }
    Pane {
        objectName: "alert"
        visible: notificationDialog.visible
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
                text: notificationDialog.title
            }
            Label {
                objectName: "alertMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: notificationDialog.message
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "alertButton0"
                    Layout.fillWidth: true
                    text: notificationDialog.firstButton
                    onClicked: notificationDialog.clickButton(0)
                }
                Button {
                    objectName: "alertButton1"
                    Layout.fillWidth: true
                    visible: notificationDialog.secondButton !== ""
                    text: notificationDialog.secondButton
                    onClicked: notificationDialog.clickButton(1)
                }
            }
        }
    }
    WaitDialog {
        anchors.centerIn: parent
        width: Math.min(root.width - 40, 300)
    }
}
