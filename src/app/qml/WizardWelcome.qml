import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The wizard's first page: the phone is not configured yet; Start opens the provider picker.
Page {
    id: page
    objectName: "welcome"
    signal start()
    title: Strings.text("WelcomeTitle")

    header: TitleBar {
        title: page.title
        backShown: false
        ToolButton {
            objectName: "welcomeStart"
            text: Strings.text("WelcomeStartButton")
            onClicked: page.start()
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
