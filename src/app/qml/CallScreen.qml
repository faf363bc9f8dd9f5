pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The call screen over the tab bar: one call or two rows, the function buttons or the DTMF
// keypad, the incoming-call or end-call footer and the open choice sheet. Everything it shows
// and decides is the model's (callController); the 0.4 s shrink after the last call and the
// 0.5 s flips are only drawn here.
Rectangle {
    id: screen
    objectName: "callScreen"
    color: "#1c2330"
    // Told once the change is through: the model's answer notifies what `visible` is bound to.
    onVisibleChanged: tellLater.restart()
    Timer {
        id: tellLater
        interval: 0
        onTriggered: screen.tellVisibility()
    }
    function tellVisibility() { visible ? CallController.viewDidAppear() : CallController.viewDidDisappear() }

    readonly property var buttons: CallController.functionButtons
    readonly property var rows: CallController.rows

    // A peer change turns the picture view (the one-call picture, or the large one with two
    // calls) over from the right twice, 0.5 s each; the model shows the new picture after them.
    property real flipAngle: 0
    readonly property bool pictureFlipping: pictureFlip.running
    SequentialAnimation {
        id: pictureFlip
        loops: 2
        NumberAnimation { target: screen; property: "flipAngle"; from: 0; to: 90; duration: 250; easing.type: Easing.InQuad }
        NumberAnimation { target: screen; property: "flipAngle"; from: -90; to: 0; duration: 250; easing.type: Easing.OutQuad }
    }
    Connections {
        target: CallController
        function onPictureFlipStarted() { pictureFlip.restart() }
    }

    Column {
        id: oneCall
        objectName: "oneCallView"
        visible: !CallController.twoCallsVisible
        anchors.top: parent.top
        anchors.topMargin: 24
        width: parent.width
        spacing: 8
        opacity: screen.rows[0].opacity
        CallPicture {
            objectName: "oneCallPicture"
            width: 96
            height: 96
            source: CallController.oneCallPicture
            anchors.horizontalCenter: parent.horizontalCenter
            transform: Rotation {
                origin.x: 48
                origin.y: 48
                axis { x: 0; y: 1; z: 0 }
                angle: screen.flipAngle
            }
            scale: CallController.closingScale
            Behavior on scale { NumberAnimation { duration: 400 } }
        }
        Label {
            objectName: "oneCallContact"
            anchors.horizontalCenter: parent.horizontalCenter
            text: CallController.oneCallContact
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 22
        }
        Label {
            objectName: "oneCallStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            text: CallController.oneCallStatus
            textFormat: Text.PlainText
            color: "#c8d0dc"
        }
        // The held call's status icon, said in words too.
        Row {
            visible: screen.rows[0].icon === "CallStatusHeld.png"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            TabIcon {
                objectName: "oneCallHeldIcon"
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                source: "qrc:/bundle/CallStatusHeld.png"
                color: "#f0c674"
            }
            Label {
                objectName: "oneCallHeld"
                text: Strings.text("CallWindowOnHold")
                textFormat: Text.PlainText
                color: "#f0c674"
                font.bold: true
            }
        }
    }

    Column {
        objectName: "twoCallsView"
        visible: CallController.twoCallsVisible
        anchors.top: parent.top
        anchors.topMargin: 16
        width: parent.width
        spacing: 6
        CallPicture {
            objectName: "largePicture"
            width: 72
            height: 72
            source: CallController.largePicture
            anchors.horizontalCenter: parent.horizontalCenter
            transform: Rotation {
                origin.x: 36
                origin.y: 36
                axis { x: 0; y: 1; z: 0 }
                angle: screen.flipAngle
            }
        }
        Repeater {
            model: 2
            Rectangle {
                id: entry4
                required property int index
                objectName: "callRow" + entry4.index
                width: screen.width - 24
                height: 56
                x: 12
                radius: 6
                color: "#2c3548"
                opacity: screen.rows[entry4.index].opacity
                CallPicture {
                    id: thumbnail
                    objectName: "rowPicture" + entry4.index
                    width: 40
                    height: 40
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    source: screen.rows[entry4.index].picture
                }
                CallStatusIcon {
                    objectName: "rowStatusIcon" + entry4.index
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    icon: screen.rows[entry4.index].icon
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: thumbnail.right
                    anchors.leftMargin: 8
                    Label {
                        text: screen.rows[entry4.index].contact
                        textFormat: Text.PlainText
                        color: "white"
                    }
                    Label {
                        objectName: "rowStatus" + entry4.index
                        text: screen.rows[entry4.index].status
                        textFormat: Text.PlainText
                        color: "#c8d0dc"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: CallController.touchEnded(entry4.index)
                }
            }
        }
    }

    Grid {
        objectName: "functionButtons"
        visible: CallController.functionButtonsVisible
        anchors.centerIn: parent
        columns: 3
        spacing: 8
        scale: CallController.closingScale
        Behavior on scale { NumberAnimation { duration: 400 } }
        Repeater {
            model: 6
            Button {
                id: entry3
                required property int index
                objectName: "functionButton" + (entry3.index + 1)
                width: 100
                height: 64
                text: screen.buttons[entry3.index].title
                enabled: screen.buttons[entry3.index].enabled
                checkable: false
                highlighted: screen.buttons[entry3.index].selected
                // Selected (muted, speaker on, held) reads at a glance: filled, white text.
                palette.buttonText: highlighted ? "white" : "black"
                background: Rectangle {
                    objectName: "functionButtonBack" + (entry3.index + 1)
                    radius: 6
                    color: entry3.highlighted ? "#2f7de1" : entry3.enabled ? "#e6e9ef" : "#8a919c"
                    border.color: entry3.highlighted ? "white" : "transparent"
                    border.width: 2
                }
                onClicked: CallController.functionButtonPressed(entry3.index + 1)
            }
        }
    }

    Grid {
        id: keypad
        objectName: "dtmfKeypad"
        visible: CallController.keypadVisible
        anchors.centerIn: parent
        columns: 3
        spacing: 6
        scale: CallController.closingScale
        // Typed digits play and are sent as the keys' are.
        onVisibleChanged: if (visible) keypad.forceActiveFocus()
        Keys.onPressed: event => {
            if (event.text.length === 1 && "0123456789*#".includes(event.text)) {
                event.accepted = true
                if (!event.isAutoRepeat)
                    CallController.dtmfButtonPressed(event.text === "*" ? "\u2731" : event.text)
            }
        }
        Repeater {
            model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "\u2731", "0", "#"]
            Button {
                id: entry2
                required property int index
                required property var modelData
                objectName: "dtmfKey" + entry2.index
                width: 72
                height: 48
                text: entry2.modelData
                onClicked: CallController.dtmfButtonPressed(text)
            }
        }
    }

    Row {
        objectName: "incomingFooter"
        visible: CallController.incomingFooterVisible
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        Button {
            objectName: "declineButton"
            text: Strings.text("CallWindowDeclineButton")
            onClicked: CallController.declineButtonPressed()
        }
        Button {
            objectName: "acceptButton"
            text: Strings.text("CallWindowAccept")
            onClicked: CallController.acceptButtonPressed()
        }
    }

    Row {
        objectName: "endFooter"
        visible: CallController.endFooterVisible
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        Button {
            objectName: "endCallBigButton"
            visible: CallController.bigEndButtonVisible
            width: 200
            text: Strings.text("CallWindowHangupButton")
            onClicked: CallController.endCallButtonPressed()
        }
        Button {
            objectName: "endCallSmallButton"
            visible: !CallController.bigEndButtonVisible
            text: Strings.text("CallWindowHangupButton")
            onClicked: CallController.endCallButtonPressed()
        }
        Button {
            objectName: "hideKeypadButton"
            visible: !CallController.bigEndButtonVisible
            text: Strings.text("CallWindowHideKeypadButton")
            onClicked: CallController.hideKeypadButtonPressed()
        }
    }

    Rectangle {
        objectName: "choiceSheet"
        visible: CallController.sheet !== 0
        anchors.bottom: parent.bottom
        width: parent.width
        height: sheetColumn.height + 24
        color: "#cc000000"
        Column {
            id: sheetColumn
            anchors.centerIn: parent
            width: parent.width - 24
            spacing: 8
            Label {
                width: parent.width
                text: CallController.sheetTitle
                textFormat: Text.PlainText
                color: "white"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Repeater {
                model: CallController.sheetButtons
                Button {
                    id: entry
                    required property int index
                    required property var modelData
                    objectName: "sheetButton" + entry.index
                    width: parent.width
                    text: entry.modelData
                    onClicked: CallController.sheetButtonClicked(entry.index)
                }
            }
        }
    }

    // The chooser for a second call or a transfer target, over the whole screen.
    InCallDialler {
        anchors.fill: parent
        heading: Strings.text(CallController.transferring ? "CallWindowTransferToTitle" : "CallWindowAddCallTitle")
        visible: CallController.diallerVisible && !!dialler
        dialler: CallController.inCallDialler as CInCallDialler
    }
}
