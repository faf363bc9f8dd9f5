pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The Speed dial tab: twelve keys read as a keypad, the first calling the voicemail; Edit shows
// the delete buttons of the filled keys; an empty key (or any in editing mode) opens the people
// picker, whose chosen number or address fills it.
Page {
    id: page
    objectName: "speedDialScreen"
    property CSpeedDialScreen speedDial
    title: Strings.text("TabBarItemSpeedDial")

    header: TitleBar {
        title: page.title
        tabRoot: page
        sheetShown: picker.visible
        ToolButton {
            objectName: "speedDialEdit"
            visible: !!page.speedDial && page.speedDial.editable
            text: page.speedDial && page.speedDial.editing ? Strings.text("Done") : Strings.text("Edit")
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
                required property int index
                objectName: "speedDialKey" + key.index
                width: 100
                height: 100
                // Every change of the model redraws the keys.
                readonly property int revision: page.speedDial ? page.speedDial.revision : 0
                readonly property bool filled: revision >= 0 && !!page.speedDial
                                               && page.speedDial.isFilled(key.index)
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: key.filled ? "#f4f6fa" : "#e6e8ec"
                    border.color: "#b0b6c0"
                }
                // The dial-pad key whose long press recalls this one.
                Label {
                    objectName: "speedDialDigit" + key.index
                    // Left of the picture, which starts 12 points in.
                    x: 2
                    y: 2
                    z: 1
                    font.pixelSize: 12
                    font.bold: true
                    color: "#4c566c"
                    textFormat: Text.PlainText
                    text: page.speedDial ? page.speedDial.keyDigit(key.index) : ""
                }
                Image {
                    objectName: "speedDialImage" + key.index
                    x: 12
                    y: 2
                    width: 76
                    height: 64
                    cache: false
                    source: key.revision >= 0 && page.speedDial ? page.speedDial.keyImage(key.index) : ""
                    visible: source != ""
                }
                Label {
                    objectName: "speedDialLabel" + key.index
                    x: 14
                    y: 54
                    visible: text.length > 0
                    font.pixelSize: 9
                    font.bold: true
                    color: "#404040"
                    background: Rectangle { color: "#d0d0d0" }
                    textFormat: Text.PlainText
                    text: key.revision >= 0 && page.speedDial ? page.speedDial.keyLabel(key.index) : ""
                }
                Label {
                    objectName: "speedDialName" + key.index
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 4
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: "#404040"
                    textFormat: Text.PlainText
                    text: key.revision >= 0 && page.speedDial ? page.speedDial.keyName(key.index) : ""
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.speedDial.pressKey(key.index)
                }
                // At the top right corner: the digit at the top left stays readable.
                RoundButton {
                    objectName: "speedDialDelete" + key.index
                    x: key.width - width + 10
                    y: -10
                    width: 29
                    height: 29
                    visible: key.index > 0 && key.filled && page.speedDial.editing
                    text: "✕"
                    palette.button: "#d0021b"
                    palette.buttonText: "white"
                    onClicked: page.speedDial.deleteKey(key.index)
                }
            }
        }
    }

    // The people picker: every person's phone numbers and addresses, searchable.
    Rectangle {
        id: picker
        objectName: "peoplePicker"
        anchors.fill: parent
        visible: !!page.speedDial && page.speedDial.pickerShown
        color: "white"
        MouseArea {
            anchors.fill: parent
        }
        // Esc closes the picker, not the page under it.
        Shortcut {
            sequences: ["Esc"]
            enabled: picker.visible
            onActivated: page.speedDial.cancelPicker()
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
                    text: Strings.text("TabBarItemContacts")
                }
                Button {
                    objectName: "peoplePickerCancel"
                    text: Strings.text("Cancel")
                    onClicked: page.speedDial.cancelPicker()
                }
            }
            // The person's row picks the number or address when there is only one.
            PeopleList {
                Layout.fillWidth: true
                Layout.fillHeight: true
                prefix: "picker"
                emptyObject: "peoplePickerEmpty"
                emptyText: Strings.text("SpeedDialNoPeople")
                valuesShown: true
                people: page.speedDial ? page.speedDial.people : null
                onChosen: function (recordId) { page.speedDial.pickPerson(recordId) }
                onValueChosen: function (recordId, value) { page.speedDial.pickValue(recordId, value) }
            }
        }
    }

    // A filled key's person, when its number is a contact's: the card, which can be edited; a
    // tapped value refills the key, the way back reads the key again from the person.
    PersonCard {
        objectName: "speedDialCard"
        parent: page
        anchors.fill: parent
        z: 2
        visible: !!page.speedDial && page.speedDial.cardShown
        prefix: "speedDialCard"
        leaveText: Strings.text("TabBarItemSpeedDial")
        name: visible ? page.speedDial.cardName : ""
        givenName: visible ? page.speedDial.cardGivenName : ""
        familyName: visible ? page.speedDial.cardFamilyName : ""
        message: visible ? page.speedDial.cardMessage : ""
        photo: visible ? page.speedDial.cardPhoto : ""
        values: visible ? page.speedDial.cardValues : []
        editValues: values
        onSaveRequested: function (given, family, values) {
            if (page.speedDial.saveCard(given, family, values))
                editing = false
        }
        onTapped: function (index) { page.speedDial.tapCardValue(index) }
        onBack: page.speedDial.cancelCard()
        onVisibleChanged: if (!visible) editing = false
    }

    function appear() {
        if (speedDial && visible)
            speedDial.viewDidAppear()
    }
    onVisibleChanged: appear()
    Component.onCompleted: appear()
}
