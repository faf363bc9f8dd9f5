import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Kavelo.Models

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 360
    height: 640
    visible: true
    title: "Kavelo-vumo"

    TabShell {
        anchors.fill: parent
        visible: !AppDelegate.splashVisible
    }
    Wizard {
        anchors.fill: parent
        visible: AppDelegate.wizardVisible && !AppDelegate.splashVisible
    }
    CallScreen {
        anchors.fill: parent
        visible: CallController.presented && !AppDelegate.splashVisible
    }
    Dialog {
        objectName: "memoryWarning"
        anchors.centerIn: parent
        modal: true
        visible: AppDelegate.memoryWarningShown
        title: Strings.text("ApplicationClosedDueToMemoryWarningTitle")
        standardButtons: Dialog.Ok
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: Strings.text("ApplicationClosedDueToMemoryWarningText")
            textFormat: Text.PlainText
        }
        onAccepted: AppDelegate.dismissMemoryWarning()
    }
    Splash {
        anchors.fill: parent
        visible: AppDelegate.splashVisible
    }
    AlertDialog {
        anchors.fill: parent
    }
}
