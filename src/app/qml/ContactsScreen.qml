pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The Contacts tab: the people of the address book in the order of their names, searchable, then
// a chosen person's card, which can be edited and the person deleted, saying what went wrong when
// a write did; a tapped value goes to the model, which calls numbers and SIP addresses and
// nothing else.
Item {
    id: root
    objectName: "contactsScreen"
    property CContactsScreen contacts
    property string screenTitle: ""
    // The tab's first screen, for the title bar's way back to the More list.
    property Item tabRoot: null
    readonly property bool cardShown: !!contacts && contacts.cardShown

    Page {
        objectName: "contactsList"
        anchors.fill: parent
        visible: !root.cardShown
        title: root.screenTitle

        header: TitleBar {
            id: listBar
            title: root.screenTitle
            tabRoot: root.tabRoot
            backShown: listBar.leadsToMore
            backName: "contactsListBack"
        }

        // Where the people come from, under the list.
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            PeopleList {
                Layout.fillWidth: true
                Layout.fillHeight: true
                prefix: "contacts"
                people: root.contacts ? root.contacts.people : null
                onChosen: function (recordId) { root.contacts.selectPerson(recordId) }
            }
            // Cards of the folder that could not be read, so that none is missed without a word.
            Label {
                objectName: "contactsUnreadHint"
                Layout.fillWidth: true
                visible: text !== ""
                padding: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: "#d0021b"
                text: root.contacts ? root.contacts.unreadHint : ""
            }
            Label {
                id: sourceHint
                objectName: "contactsSourceHint"
                Layout.fillWidth: true
                padding: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: "#4c566c"
                text: root.contacts ? root.contacts.sourceHint : ""
            }
        }
    }

    PersonCard {
        objectName: "contactsCard"
        anchors.fill: parent
        visible: root.cardShown
        prefix: "contacts"
        nameObject: "contactsCardName"
        name: root.cardShown ? root.contacts.cardName : ""
        givenName: root.cardShown ? root.contacts.cardGivenName : ""
        familyName: root.cardShown ? root.contacts.cardFamilyName : ""
        message: root.contacts ? root.contacts.cardMessage : ""
        photo: root.cardShown ? root.contacts.cardPhoto : ""
        values: root.cardShown ? root.contacts.cardValues : []
        editValues: root.cardShown ? root.contacts.cardEditValues : []
        deletable: true
        deleteQuestion: root.cardShown ? root.contacts.deleteQuestion : ""
        onSaveRequested: function (given, family, values) {
            if (root.contacts.saveCard(given, family, values))
                editing = false
        }
        onRemoveRequested: if (root.contacts.deletePerson()) editing = false
        onTapped: function (index) { root.contacts.tapValue(index) }
        onBack: root.contacts.leaveCard()
        onVisibleChanged: if (!visible) editing = false
    }

    onVisibleChanged: if (visible && contacts) contacts.loadPeople()
    Component.onCompleted: if (visible && contacts) contacts.loadPeople()
}
