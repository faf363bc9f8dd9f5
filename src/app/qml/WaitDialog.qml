import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The wait dialog: a title, a message and a busy indicator, without buttons. Once a frame
// showing it has been drawn the model is told, so the work it stands for runs behind it.
Pane {
    id: wait
    objectName: "waitDialog"
    readonly property bool asked: NotificationDialog.waitVisible
    // Frames still to be drawn before the dialog counts as shown: the first may have been under
    // way when it was asked for.
    property int framesToPresent: 0
    visible: asked && !NotificationDialog.visible

    onAskedChanged: framesToPresent = asked ? 2 : 0
    Component.onCompleted: framesToPresent = asked ? 2 : 0

    Connections {
        target: wait.Window.window
        enabled: wait.framesToPresent > 0
        function onFrameSwapped() {
            wait.framesToPresent -= 1
            if (wait.framesToPresent > 0)
                wait.Window.window.update()
            else
                NotificationDialog.waitPresented()
        }
    }

    ColumnLayout {
        width: parent.width
        Label {
            objectName: "waitTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            font.bold: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: NotificationDialog.waitTitle
        }
        Label {
            objectName: "waitMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: NotificationDialog.waitMessage
        }
        BusyIndicator {
            objectName: "busyIndicator"
            Layout.alignment: Qt.AlignHCenter
            running: wait.visible
        }
    }
}
