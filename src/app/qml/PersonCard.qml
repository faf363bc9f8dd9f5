pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// A person's card: the picture, the name, the numbers and addresses (a tapped one is handed to the
// owner, which dials it). Edit turns the card into an editor of the given and family names and of
// each number and address with its label; Done hands the result to the owner, Cancel forgets it.
// What went wrong with the owner's last write is said on the card. Back, Esc and Alt+Left leave
// the editor first, then the card.
Page {
    id: card
    property string name
    // What the name's editor starts from.
    property string givenName
    property string familyName
    // What went wrong with the last save or delete; empty when nothing did.
    property string message
    // An image address; empty shows the unknown person.
    property string photo
    // Shown: [{label, value}].
    property var values: []
    // For the editor: [{rawLabel, value, url, original}]: the numbers and addresses only.
    property var editValues: []
    property bool editable: true
    property bool deletable: false
    // Object names of the parts tests and the window test find.
    property string prefix: "card"
    property string nameObject: prefix + "Name"
    property string valueObject: prefix + "Value"
    property string valueTextObject: prefix + "ValueText"
    // The way back's title when not editing.
    property string leaveText: Strings.text("Back")
    property bool editing: false
    property bool confirmingDelete: false
    // What the delete question says will happen; the owner's words when it has them.
    property string deleteQuestion: ""
    signal back()
    signal tapped(int index)
    // Done: the owner writes the edit and ends the editing (editing = false) when it could.
    signal saveRequested(string given, string family, var values)
    // The deletion confirmed: the owner deletes the person.
    signal removeRequested()

    readonly property var phoneLabels: ["mobile", "home", "work", "main", "fax", "pager", "other", ""]
    readonly property var addressLabels: ["SIP-URI", "home", "work", "other", ""]

    function labelText(rawLabel: string, url: bool): string {
        if (rawLabel === "")
            return Strings.text(url ? "URL" : "phone")
        return rawLabel === "SIP-URI" ? rawLabel : Strings.text(rawLabel)
    }
    function startEditing() {
        draft.clear()
        for (let i = 0; i < card.editValues.length; ++i) {
            const v = card.editValues[i]
            draft.append({ rawLabel: v.rawLabel, value: v.value, url: v.url, original: v.original })
        }
        givenField.text = card.givenName
        familyField.text = card.familyName
        card.editing = true
    }
    function finishEditing() {
        const edited = []
        for (let i = 0; i < draft.count; ++i) {
            const v = draft.get(i)
            edited.push({ rawLabel: v.rawLabel, value: v.value, url: v.url, original: v.original })
        }
        card.saveRequested(givenField.text, familyField.text, edited)
    }
    function addValue(url: bool) {
        draft.append({ rawLabel: url ? "SIP-URI" : "mobile", value: "", url: url, original: -1 })
    }

    ListModel {
        id: draft
    }

    header: TitleBar {
        title: card.editing ? "" : card.name
        backName: card.prefix + "Back"
        backText: card.editing ? Strings.text("Cancel") : card.leaveText
        backChevron: !card.editing
        onBack: {
            if (card.confirmingDelete)
                card.confirmingDelete = false
            else if (card.editing)
                card.editing = false
            else
                card.back()
        }
        ToolButton {
            objectName: card.prefix + (card.editing ? "Done" : "Edit")
            visible: card.editable
            text: card.editing ? Strings.text("Done") : Strings.text("Edit")
            font.bold: card.editing
            onClicked: card.editing ? card.finishEditing() : card.startEditing()
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: body.implicitHeight + 24
        clip: true

        ColumnLayout {
            id: body
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 6

            RowLayout {
                spacing: 12
                Item {
                    objectName: card.prefix + "Photo"
                    implicitWidth: 64
                    implicitHeight: 64
                    // The photo, or the unknown person's silhouette.
                    Image {
                        id: photoImage
                        objectName: card.prefix + "PhotoImage"
                        anchors.fill: parent
                        visible: card.photo !== "" && status === Image.Ready
                        source: card.photo
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: 128
                        sourceSize.height: 128
                    }
                    UnknownPerson {
                        anchors.fill: parent
                        visible: !photoImage.visible
                    }
                }
                Label {
                    objectName: card.nameObject
                    visible: !card.editing
                    Layout.fillWidth: true
                    text: card.name
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 20
                    font.bold: true
                }
                ColumnLayout {
                    visible: card.editing
                    Layout.fillWidth: true
                    TextField {
                        id: givenField
                        objectName: card.prefix + "GivenField"
                        Layout.fillWidth: true
                        placeholderText: Strings.text("ContactGivenName")
                    }
                    TextField {
                        id: familyField
                        objectName: card.prefix + "FamilyField"
                        Layout.fillWidth: true
                        placeholderText: Strings.text("ContactFamilyName")
                    }
                }
            }

            Label {
                objectName: card.prefix + "Message"
                visible: card.message !== ""
                Layout.fillWidth: true
                text: card.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#d0021b"
            }

            // Shown: a tapped value is handed to the owner.
            Repeater {
                model: card.editing ? [] : card.values
                ItemDelegate {
                    id: entry
                    required property int index
                    required property var modelData
                    objectName: card.valueObject + entry.index
                    Layout.fillWidth: true
                    contentItem: Column {
                        Label {
                            text: entry.modelData.label
                            textFormat: Text.PlainText
                            color: "#4c566c"
                        }
                        Label {
                            objectName: card.valueTextObject + entry.index
                            text: entry.modelData.value
                            textFormat: Text.PlainText
                            font.pixelSize: 18
                        }
                    }
                    onClicked: card.tapped(entry.index)
                }
            }

            // Edited: each value with its label, removable.
            Repeater {
                model: card.editing ? draft : null
                RowLayout {
                    id: row
                    required property int index
                    required property string rawLabel
                    required property string value
                    required property bool url
                    Layout.fillWidth: true
                    ComboBox {
                        objectName: card.prefix + "EditLabel" + row.index
                        Layout.preferredWidth: 110
                        readonly property var labels: {
                            const list = (row.url ? card.addressLabels : card.phoneLabels).slice()
                            if (list.indexOf(row.rawLabel) < 0)
                                list.push(row.rawLabel)
                            return list
                        }
                        model: labels.map(function (raw) { return card.labelText(raw, row.url) })
                        currentIndex: labels.indexOf(row.rawLabel)
                        onActivated: function (chosen) { draft.setProperty(row.index, "rawLabel", labels[chosen]) }
                    }
                    TextField {
                        objectName: card.prefix + "EditValue" + row.index
                        Layout.fillWidth: true
                        text: row.value
                        inputMethodHints: row.url ? Qt.ImhUrlCharactersOnly : Qt.ImhDialableCharactersOnly
                        onTextChanged: draft.setProperty(row.index, "value", text)
                    }
                    ToolButton {
                        objectName: card.prefix + "EditRemove" + row.index
                        text: "−"
                        onClicked: draft.remove(row.index)
                    }
                }
            }
            RowLayout {
                visible: card.editing
                Button {
                    objectName: card.prefix + "AddPhone"
                    text: Strings.text("ContactAddPhone")
                    onClicked: card.addValue(false)
                }
                Button {
                    objectName: card.prefix + "AddAddress"
                    text: Strings.text("ContactAddAddress")
                    onClicked: card.addValue(true)
                }
            }
            Button {
                objectName: card.prefix + "Delete"
                visible: card.editing && card.deletable
                Layout.fillWidth: true
                text: Strings.text("ContactDelete")
                palette.buttonText: "#d0021b"
                onClicked: card.confirmingDelete = true
            }
        }
    }

    // The delete confirmation, over the whole card.
    Rectangle {
        anchors.fill: parent
        visible: card.confirmingDelete
        color: "#80000000"
        MouseArea {
            anchors.fill: parent
        }
        Column {
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 24
            spacing: 8
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: "white"
                textFormat: Text.PlainText
                objectName: card.prefix + "DeleteQuestion"
                text: card.deleteQuestion !== "" ? card.deleteQuestion : Strings.text("ContactDeleteMsg")
            }
            Button {
                objectName: card.prefix + "DeleteConfirm"
                width: parent.width
                text: Strings.text("Delete")
                palette.buttonText: "#d0021b"
                onClicked: {
                    card.confirmingDelete = false
                    card.removeRequested()
                }
            }
            Button {
                objectName: card.prefix + "DeleteCancel"
                width: parent.width
                text: Strings.text("Cancel")
                onClicked: card.confirmingDelete = false
            }
        }
    }
}
