import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The Voicemail tab: the new and old message counts and the button that calls the voicemail,
// green while it can, red (and inert) otherwise.
Page {
    id: page
    objectName: "voicemailScreen"
    property CVoicemailScreen voicemail
    title: Strings.text("TabBarItemVoicemail")

    header: TitleBar {
        title: page.title
        tabRoot: page
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 16
        Label {
            objectName: "voicemailHeading"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            font.bold: true
            font.pixelSize: 20
            textFormat: Text.PlainText
            text: Strings.text("Voicemail")
        }
        Label {
            objectName: "voicemailNew"
            width: parent.width
            textFormat: Text.PlainText
            text: page.voicemail ? page.voicemail.newMessagesText : ""
        }
        Label {
            objectName: "voicemailOld"
            width: parent.width
            textFormat: Text.PlainText
            text: page.voicemail ? page.voicemail.oldMessagesText : ""
        }
        Button {
            id: call
            objectName: "voicemailButton"
            width: parent.width
            height: 56
            readonly property bool green: !!page.voicemail && page.voicemail.buttonGreen
            text: Strings.text("VoicemailConnect")
            palette.buttonText: "white"
            background: Rectangle {
                objectName: "voicemailButtonBackground"
                radius: 8
                color: call.green ? (call.down ? "#1e7b34" : "#2ea44f") : (call.down ? "#8e0014" : "#d0021b")
            }
            onClicked: page.voicemail.buttonPressedCallVm()
        }
    }

    function appear() {
        if (voicemail && visible) {
            voicemail.viewWillAppear()
            voicemail.viewDidAppear()
        }
    }
    onVisibleChanged: appear()
    Component.onCompleted: appear()
}
