pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The Dial tab: the number, the matching contact, the account, the twelve keys, erase, call and
// add-to-contacts keys, the registration banner and the voicemail badge. The model decides all.
Page {
    id: page
    property CDialPadModel model
    // Before the keys' names, to tell two pads apart (the in-call dialler's over the Dial tab's).
    property string keyPrefix: ""

    // Shown again: the call key's colour and the account anew; hidden: held keys let go.
    // The in-call dialler's pad outlives its chooser by a moment: no model then.
    // The number field has the keyboard whenever the pad is on view: typing is how a desktop dials.
    onVisibleChanged: {
        if (model)
            visible ? model.viewWillAppear() : model.viewWillDisappear()
        if (visible)
            phoneField.forceActiveFocus()
    }
    Component.onCompleted: {
        if (visible && model)
            model.viewWillAppear()
        if (visible)
            phoneField.forceActiveFocus()
    }

    Rectangle {
        objectName: "registrationBanner"
        visible: page.model?.bannerVisible ?? false
        anchors.top: parent.top
        width: parent.width
        height: visible ? 44 : 0
        z: 2
        color: "#333a44"
        Column {
            anchors.centerIn: parent
            Label { text: Strings.text("Please wait"); color: "white"; font.bold: true; textFormat: Text.PlainText }
            Label { text: Strings.text("Registering"); color: "white"; textFormat: Text.PlainText }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6

        Label {
            objectName: "providerLabel"
            Layout.fillWidth: true
            text: page.model?.providerLabel ?? ""
            textFormat: Text.PlainText
            color: "#4c566c"
        }
        TextField {
            id: phoneField
            objectName: page.keyPrefix + "phoneField"
            focus: true
            Layout.fillWidth: true
            text: page.model?.phoneText ?? ""
            font.pixelSize: 28
            horizontalAlignment: Text.AlignHCenter
            inputMethodHints: Qt.ImhUrlCharactersOnly
            onTextEdited: page.model.textFieldChanged(text)
            // Digits, * and # are the pad's keys (heard as they are, each taken from its press);
            // Enter is the call key. Letters, + and Backspace edit the field.
            Keys.onPressed: event => {
                if (!page.model)
                    return
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    event.accepted = true
                    if (!event.isAutoRepeat)
                        page.model.buttonPressedGreen()
                } else {
                    event.accepted = page.model.typedKeyPressed(event.key, event.nativeScanCode, event.text,
                                                                event.isAutoRepeat)
                }
            }
            Keys.onReleased: event => {
                if (page.model)
                    event.accepted = page.model.typedKeyReleased(event.key, event.nativeScanCode, event.text,
                                                                 event.isAutoRepeat)
            }
        }
        Label {
            objectName: "contactLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: page.model?.contactLabel ?? ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
        }
        GridLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            columns: 3
            rowSpacing: 6
            columnSpacing: 6
            Repeater {
                model: [["1", ""], ["2", "ABC"], ["3", "DEF"], ["4", "GHI"], ["5", "JKL"], ["6", "MNO"],
                        ["7", "PQRS"], ["8", "TUV"], ["9", "WXYZ"], ["*", ""], ["0", "+"], ["#", ""]]
                DialKey {
                    id: entry
                    required property var modelData
                    objectName: page.keyPrefix + "key" + entry.modelData[0]
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    title: entry.modelData[0]
                    subtitle: entry.modelData[1]
                    onPressedDown: page.model.buttonPressedDownDigit(title)
                    onReleasedInside: page.model.buttonPressedDigit(title)
                    onReleasedOutside: page.model.buttonUpOutsideDigit(title)
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            DialKey {
                objectName: page.keyPrefix + "actionKey"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                title: "+\u263A"
                enabled: page.model?.actionEnabled ?? false
                opacity: enabled ? 1 : 0.4
                onReleasedInside: page.model.buttonPressedAction()
            }
            DialKey {
                objectName: page.keyPrefix + "callKey"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                title: "\u260E"
                color: page.model?.callKeyGreen ? "#3cb043" : "#d0312d"
                onReleasedInside: page.model.buttonPressedGreen()
            }
            DialKey {
                objectName: page.keyPrefix + "eraseKey"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                title: "\u232B"
                onPressedDown: page.model.buttonPressedDownErase()
                onReleasedInside: page.model.buttonPressedErase()
                onReleasedOutside: page.model.buttonUpOutsideErase()
            }
        }
    }

    Rectangle {
        objectName: "voicemailBadge"
        visible: page.model?.badgeVisible ?? false
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        width: 28
        height: 28
        radius: 14
        color: page.model?.badgeImage === "BadgeMessage" ? "#d0312d" : "#e5533d"
        Label {
            anchors.centerIn: parent
            text: page.model?.badgeText || "\u2709"
            textFormat: Text.PlainText
            color: "white"
            font.bold: true
        }
    }
}
