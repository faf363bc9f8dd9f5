pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The Contacts tab: the people of the address book (when the program gives them), under the
// cards the dial pad and Recents open to add a caller: a person's card, which can be edited, or a
// new card holding one value that can become a person or go to an existing one. A tapped value
// dials; the model decides all.
Item {
    id: root
    property string screenTitle: ""
    property CContactsScreen contacts: null
    readonly property var card: DialTab.cards.length > 0 ? DialTab.cards[DialTab.cards.length - 1] : null
    readonly property bool unknownCard: card !== null && card.unknown
    property bool choosingPerson: false

    ContactsScreen {
        anchors.fill: parent
        contacts: root.contacts
        screenTitle: root.screenTitle
        tabRoot: root
        visible: root.card === null && root.contacts !== null
    }
    Placeholder {
        anchors.fill: parent
        screenTitle: root.screenTitle
        visible: root.card === null && root.contacts === null
    }

    PersonCard {
        objectName: "contactCard"
        anchors.fill: parent
        visible: root.card !== null && !root.unknownCard
        name: visible ? root.card.name : ""
        givenName: visible ? root.card.givenName : ""
        familyName: visible ? root.card.familyName : ""
        message: visible ? root.card.message : ""
        photo: visible ? root.card.photo : ""
        values: visible ? root.card.values : []
        editValues: values
        onSaveRequested: function (given, family, values) {
            if (DialTab.saveCard(given, family, values))
                editing = false
        }
        onTapped: function (index) { DialTab.tapValue(index) }
        onBack: DialTab.leaveCard()
        onVisibleChanged: if (!visible) editing = false
    }

    Page {
        objectName: "contactCard"
        anchors.fill: parent
        visible: root.unknownCard && !root.choosingPerson

        header: TitleBar {
            title: ""
            backName: "cardBack"
            onBack: DialTab.leaveCard()
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6

            RowLayout {
                spacing: 12
                UnknownPerson {
                    implicitWidth: 64
                    implicitHeight: 64
                }
                Label {
                    objectName: "cardName"
                    Layout.fillWidth: true
                    text: root.card !== null ? root.card.name : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 20
                    font.bold: true
                }
            }
            Repeater {
                model: root.unknownCard ? root.card.values : []
                ItemDelegate {
                    id: entry
                    required property int index
                    required property var modelData
                    objectName: "cardValue" + entry.index
                    Layout.fillWidth: true
                    contentItem: Column {
                        Label {
                            text: entry.modelData.label
                            textFormat: Text.PlainText
                            color: "#4c566c"
                        }
                        Label {
                            text: entry.modelData.value
                            textFormat: Text.PlainText
                            font.pixelSize: 18
                        }
                    }
                    onClicked: DialTab.tapValue(entry.index)
                }
            }
            // The proposed name, as the new person's given and family names.
            TextField {
                id: newGiven
                objectName: "cardNewGiven"
                Layout.fillWidth: true
                placeholderText: Strings.text("ContactGivenName")
            }
            TextField {
                id: newFamily
                objectName: "cardNewFamily"
                Layout.fillWidth: true
                placeholderText: Strings.text("ContactFamilyName")
            }
            Label {
                objectName: "cardMessage"
                visible: root.unknownCard && root.card.message !== ""
                Layout.fillWidth: true
                text: root.unknownCard ? root.card.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#d0021b"
            }
            Button {
                objectName: "cardCreate"
                Layout.fillWidth: true
                text: Strings.text("Create New Contact")
                onClicked: DialTab.createNewPerson(newGiven.text, newFamily.text)
            }
            Button {
                objectName: "cardAddToExisting"
                Layout.fillWidth: true
                text: Strings.text("Add to Existing Contact")
                onClicked: root.choosingPerson = true
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    // The people to add the new card's value to; leaving without a choice keeps the card.
    Page {
        objectName: "existingPeople"
        anchors.fill: parent
        visible: root.unknownCard && root.choosingPerson

        header: TitleBar {
            title: Strings.text("Add to Existing Contact")
            backName: "existingBack"
            backText: Strings.text("Cancel")
            backChevron: false
            onBack: root.choosingPerson = false
        }
        PeopleList {
            anchors.fill: parent
            prefix: "existing"
            people: DialTab.people
            onChosen: function (recordId) {
                root.choosingPerson = false
                DialTab.addToExistingPerson(recordId)
            }
        }
    }
    onUnknownCardChanged: choosingPerson = false
    // The model keeps what was typed on a card whose write failed.
    onCardChanged: {
        const unknown = card !== null && card.unknown
        newGiven.text = unknown ? card.givenName : ""
        newFamily.text = unknown ? card.familyName : ""
    }
}
