import QtQuick
import QtQuick.Controls

// Shown instead of starting the engine while no account can register: where the settings live
// and how to add a first account, until the configuration wizard comes.
Rectangle {
    objectName: "wizardPlaceholder"
    color: "white"

    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 16

        Label {
            width: parent.width
            text: strings.text("WizardPlaceholderTitle")
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: 20
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Label {
            width: parent.width
            text: strings.text("WizardPlaceholderText")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "settingsPath"
            width: parent.width
            text: appDelegate.settingsFolder + "/ZurezadeSettings.xml"
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font.family: "monospace"
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: strings.text("Quit")
            onClicked: appDelegate.requestQuit()
        }
    }
}
