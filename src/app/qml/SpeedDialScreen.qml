import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Speed dial tab: twelve keys read as a keypad, the first calling the voicemail; Edit shows
// the delete buttons of the filled keys; an empty key (or any in editing mode) opens the people
// picker, whose chosen number or address fills it.
Page {
    id: page
    objectName: "speedDialScreen"
    property var speedDial
    title: strings.text("TabBarItemSpeedDial")

    header: TitleBar {
        title: page.title
        tabRoot: page
        ToolButton {
            objectName: "speedDialEdit"
            visible: !!page.speedDial && page.speedDial.editable
            text: page.speedDial && page.speedDial.editing ? strings.text("Done") : strings.text("Edit")
            onClicked: page.speedDial.editing = !page.speedDial.editing
        }
    }

    Grid {
        id: grid
        anchors.centerIn: parent
        columns: 3
        spacing: 16
        Repeater {
            model: 12
            delegate: Item {
                id: key
                objectName: "speedDialKey" + index
                width: 100
                height: 100
                // Every change of the model redraws the keys.
                readonly property int revision: page.speedDial ? page.speedDial.revision : 0
                readonly property bool filled: revision >= 0 && !!page.speedDial
                                               && page.speedDial.isFilled(index)
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: key.filled ? "#f4f6fa" : "#e6e8ec"
                    border.color: "#b0b6c0"
                }
                // The dial-pad key whose long press recalls this one.
                Label {
                    objectName: "speedDialDigit" + index
                    // Left of the picture, which starts 12 points in.
                    x: 2
                    y: 2
                    z: 1
                    font.pixelSize: 12
                    font.bold: true
                    color: "#4c566c"
                    textFormat: Text.PlainText
                    text: page.speedDial ? page.speedDial.keyDigit(index) : ""
                }
                Image {
                    objectName: "speedDialImage" + index
                    x: 12
                    y: 2
                    width: 76
                    height: 64
                    cache: false
                    source: key.revision >= 0 && page.speedDial ? page.speedDial.keyImage(index) : ""
                    visible: source != ""
                }
                Label {
                    objectName: "speedDialLabel" + index
                    x: 14
                    y: 54
                    visible: text.length > 0
                    font.pixelSize: 9
                    font.bold: true
                    color: "#404040"
                    background: Rectangle { color: "#d0d0d0" }
                    textFormat: Text.PlainText
                    text: key.revision >= 0 && page.speedDial ? page.speedDial.keyLabel(index) : ""
                }
                Label {
                    objectName: "speedDialName" + index
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 4
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: "#404040"
                    textFormat: Text.PlainText
                    text: key.revision >= 0 && page.speedDial ? page.speedDial.keyName(index) : ""
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.speedDial.pressKey(index)
                }
                RoundButton {
                    objectName: "speedDialDelete" + index
                    x: -10
                    y: -10
                    width: 29
                    height: 29
                    visible: index > 0 && key.filled && page.speedDial.editing
                    text: "✕"
                    palette.button: "#d0021b"
                    palette.buttonText: "white"
                    onClicked: page.speedDial.deleteKey(index)
                }
            }
        }
    }

    // The people picker: every person's phone numbers and addresses.
    Rectangle {
        objectName: "peoplePicker"
        anchors.fill: parent
        visible: !!page.speedDial && page.speedDial.pickerShown
        color: "white"
        MouseArea {
            anchors.fill: parent
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    leftPadding: 12
                    font.bold: true
                    textFormat: Text.PlainText
                    text: strings.text("TabBarItemContacts")
                }
                Button {
                    objectName: "peoplePickerCancel"
                    text: strings.text("Cancel")
                    onClicked: page.speedDial.cancelPicker()
                }
            }
            ListView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: page.speedDial ? page.speedDial.people : []
                delegate: Column {
                    id: person
                    property int personIndex: index
                    width: ListView.view.width
                    Label {
                        objectName: "pickerPerson" + person.personIndex
                        leftPadding: 12
                        topPadding: 8
                        font.bold: true
                        textFormat: Text.PlainText
                        text: modelData.name
                    }
                    Repeater {
                        model: modelData.values
                        delegate: ItemDelegate {
                            objectName: "pickerValue" + person.personIndex + "_" + index
                            width: person.width
                            contentItem: Column {
                                Label {
                                    text: modelData.label
                                    textFormat: Text.PlainText
                                    color: "#4c566c"
                                    font.pixelSize: 11
                                }
                                Label {
                                    text: modelData.value
                                    textFormat: Text.PlainText
                                }
                            }
                            onClicked: page.speedDial.pickValue(person.personIndex, index)
                        }
                    }
                }
            }
        }
    }

    function appear() {
        if (speedDial && visible)
            speedDial.viewDidAppear()
    }
    onVisibleChanged: appear()
    Component.onCompleted: appear()
}
