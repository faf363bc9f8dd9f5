import QtQuick
import QtQuick.Controls
import QtQuick.Window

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
        visible: !appDelegate.splashVisible && !appDelegate.wizardVisible && !callController.presented
    }
    Wizard {
        anchors.fill: parent
        visible: appDelegate.wizardVisible && !appDelegate.splashVisible && !callController.presented
    }
    CallScreen {
        anchors.fill: parent
        visible: callController.presented && !appDelegate.splashVisible
    }
    Dialog {
        objectName: "memoryWarning"
        anchors.centerIn: parent
        modal: true
        visible: appDelegate.memoryWarningShown
        title: strings.text("ApplicationClosedDueToMemoryWarningTitle")
        standardButtons: Dialog.Ok
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: strings.text("ApplicationClosedDueToMemoryWarningText")
            textFormat: Text.PlainText
        }
        onAccepted: appDelegate.dismissMemoryWarning()
    }
    Splash {
        anchors.fill: parent
        visible: appDelegate.splashVisible
    }
    AlertDialog {
        anchors.fill: parent
    }
}
