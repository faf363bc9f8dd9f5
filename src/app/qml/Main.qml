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

    // Hidden under the wizard and the call screen, so that only the page on view answers Esc and
    // Alt+Left.
    TabShell {
        anchors.fill: parent
        visible: !AppDelegate.splashVisible && !AppDelegate.wizardVisible && !CallController.presented
    }
    Wizard {
        anchors.fill: parent
        visible: AppDelegate.wizardVisible && !AppDelegate.splashVisible && !CallController.presented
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
