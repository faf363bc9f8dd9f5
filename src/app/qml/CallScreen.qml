import QtQuick
import QtQuick.Controls

// The call screen over the tab bar: one call or two rows, the function buttons or the DTMF
// keypad, the incoming-call or end-call footer and the open choice sheet. Everything it shows
// and decides is the model's (callController); the 0.4 s shrink after the last call and the
// 0.5 s flips are only drawn here.
Rectangle {
    id: screen
    objectName: "callScreen"
    color: "#1c2330"
    // Told once the change is through: the model's answer notifies what `visible` is bound to.
    onVisibleChanged: Qt.callLater(tellVisibility)
    function tellVisibility() { visible ? callController.viewDidAppear() : callController.viewDidDisappear() }

    readonly property var buttons: callController.functionButtons
    readonly property var rows: callController.rows

    Column {
        id: oneCall
        objectName: "oneCallView"
        visible: !callController.twoCallsVisible
        anchors.top: parent.top
        anchors.topMargin: 24
        width: parent.width
        spacing: 8
        Rectangle {
            objectName: "oneCallPicture"
            width: 96
            height: 96
            radius: 48
            color: "#55607a"
            anchors.horizontalCenter: parent.horizontalCenter
            scale: callController.closingScale
            Behavior on scale { NumberAnimation { duration: 400 } }
        }
        Label {
            objectName: "oneCallContact"
            anchors.horizontalCenter: parent.horizontalCenter
            text: callController.oneCallContact
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 22
        }
        Label {
            objectName: "oneCallStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            text: callController.oneCallStatus
            textFormat: Text.PlainText
            color: "#c8d0dc"
        }
    }

    Column {
        objectName: "twoCallsView"
        visible: callController.twoCallsVisible
        anchors.top: parent.top
        anchors.topMargin: 16
        width: parent.width
        spacing: 6
        Repeater {
            model: 2
            Rectangle {
                objectName: "callRow" + index
                width: screen.width - 24
                height: 56
                x: 12
                radius: 6
                color: "#2c3548"
                opacity: screen.rows[index].opacity
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 12
                    Label {
                        text: screen.rows[index].contact
                        textFormat: Text.PlainText
                        color: "white"
                    }
                    Label {
                        text: screen.rows[index].status
                        textFormat: Text.PlainText
                        color: "#c8d0dc"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: callController.touchEnded(index)
                }
            }
        }
    }

    Grid {
        objectName: "functionButtons"
        visible: callController.functionButtonsVisible
        anchors.centerIn: parent
        columns: 3
        spacing: 8
        scale: callController.closingScale
        Behavior on scale { NumberAnimation { duration: 400 } }
        Repeater {
            model: 6
            Button {
                objectName: "functionButton" + (index + 1)
                width: 100
                height: 64
                text: screen.buttons[index].title
                enabled: screen.buttons[index].enabled
                checkable: false
                highlighted: screen.buttons[index].selected
                onClicked: callController.functionButtonPressed(index + 1)
            }
        }
    }

    Grid {
        objectName: "dtmfKeypad"
        visible: callController.keypadVisible
        anchors.centerIn: parent
        columns: 3
        spacing: 6
        scale: callController.closingScale
        Repeater {
            model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "\u2731", "0", "#"]
            Button {
                objectName: "dtmfKey" + index
                width: 72
                height: 48
                text: modelData
                onClicked: callController.dtmfButtonPressed(text)
            }
        }
    }

    Row {
        objectName: "incomingFooter"
        visible: callController.incomingFooterVisible
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        Button {
            objectName: "declineButton"
            text: strings.text("CallWindowDeclineButton")
            onClicked: callController.declineButtonPressed()
        }
        Button {
            objectName: "acceptButton"
            text: strings.text("CallWindowAccept")
            onClicked: callController.acceptButtonPressed()
        }
    }

    Row {
        objectName: "endFooter"
        visible: callController.endFooterVisible
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        Button {
            objectName: "endCallBigButton"
            visible: callController.bigEndButtonVisible
            width: 200
            text: strings.text("CallWindowHangupButton")
            onClicked: callController.endCallButtonPressed()
        }
        Button {
            objectName: "endCallSmallButton"
            visible: !callController.bigEndButtonVisible
            text: strings.text("CallWindowHangupButton")
            onClicked: callController.endCallButtonPressed()
        }
        Button {
            objectName: "hideKeypadButton"
            visible: !callController.bigEndButtonVisible
            text: strings.text("CallWindowHideKeypadButton")
            onClicked: callController.hideKeypadButtonPressed()
        }
    }

    Rectangle {
        objectName: "choiceSheet"
        visible: callController.sheet !== 0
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
                text: callController.sheetTitle
                textFormat: Text.PlainText
                color: "white"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Repeater {
                model: callController.sheetButtons
                Button {
                    objectName: "sheetButton" + index
                    width: parent.width
                    text: modelData
                    onClicked: callController.sheetButtonClicked(index)
                }
            }
        }
    }

    // The chooser for a second call or a transfer target, over the whole screen.
    InCallDialler {
        anchors.fill: parent
        visible: callController.diallerVisible && !!dialler
        dialler: typeof programScreens === "undefined" ? null : programScreens.inCallDialler
    }
}
