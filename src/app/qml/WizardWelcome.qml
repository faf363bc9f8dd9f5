import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The wizard's first page: the phone is not configured yet; Start opens the provider picker.
Page {
    id: welcome
    objectName: "welcome"
    signal start()
    title: Strings.text("WelcomeTitle")

    header: ToolBar {
        Label {
            anchors.centerIn: parent
            text: Strings.text("WelcomeTitle")
            textFormat: Text.PlainText
            font.bold: true
        }
        ToolButton {
            objectName: "welcomeStart"
            anchors.right: parent.right
            text: Strings.text("WelcomeStartButton")
            onClicked: welcome.start()
        }
    }
    Label {
        objectName: "welcomeText"
        x: 10
        y: 60
        width: parent.width - 20
        height: parent.height - 60
        text: AccountWizard.welcomeText
        textFormat: Text.PlainText
        font.pixelSize: 18
        color: Qt.rgba(76 / 255, 86 / 255, 108 / 255, 1)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
