pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The chooser the call screen opens for a second call or a transfer target: a close strip, then
// recent calls, contacts, a dial pad and speed dial in the model's order. Nothing here dials; a
// picked number goes to the model.
Page {
    id: page
    objectName: "inCallDialler"
    property CInCallDialler dialler
    readonly property var titleKeys: ["TabBarItemRecents", "TabBarItemContacts", "TabBarItemDial",
                                      "TabBarItemSpeedDial"]

    // Which chooser this is: a second call (the first is on hold meanwhile) or a transfer.
    property string heading
    header: ToolBar {
        Button {
            objectName: "inCallClose"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: Strings.text("Cancel")
            flat: true
            onClicked: page.dialler.closeButtonClick()
        }
        Label {
            objectName: "inCallHeading"
            anchors.centerIn: parent
            text: page.heading
            textFormat: Text.PlainText
            font.bold: true
        }
    }

    Component {
        id: recentsTab
        Item {
            anchors.fill: parent
            id: recentsHolder
            readonly property bool cardShown: !!page.dialler && page.dialler.cardShown
            readonly property var cardData: cardShown ? page.dialler.card : ({})
            // Clearing the log is not for the middle of a call.
            RecentsScreen {
                anchors.fill: parent
                visible: !parent.cardShown
                clearEnabled: false
                recents: page.dialler ? page.dialler.recents : null
            }
            // A recent call's card: a tapped value is the number picked.
            PersonCard {
                objectName: "inCallCard"
                anchors.fill: parent
                visible: parent.cardShown
                prefix: "inCallCard"
                editable: false
                name: recentsHolder.cardData.name || ""
                photo: recentsHolder.cardData.photo || ""
                values: recentsHolder.cardData.values || []
                onTapped: function (index) { page.dialler.cardValueTapped(index) }
                onBack: page.dialler.leaveCard()
            }
        }
    }
    Component {
        id: contactsTab
        // The people in name order, those whose name, number or address holds the text typed.
        Item {
            id: peopleHolder
            anchors.fill: parent
            readonly property var people: page.dialler ? page.dialler.people : []
            readonly property string query: search.text.trim().toLowerCase()
            readonly property var shown: {
                const rows = []
                for (let i = 0; i < peopleHolder.people.length; ++i) {
                    if (peopleHolder.matches(peopleHolder.people[i]))
                        rows.push(i)
                }
                return rows
            }
            function matches(person: var): bool {
                if (peopleHolder.query === "" || String(person.name).toLowerCase().indexOf(peopleHolder.query) >= 0)
                    return true
                for (let i = 0; i < person.values.length; ++i) {
                    if (String(person.values[i].value).toLowerCase().indexOf(peopleHolder.query) >= 0)
                        return true
                }
                return false
            }
            Component.onCompleted: if (page.dialler) page.dialler.loadPeople()
            TextField {
                id: search
                objectName: "inCallSearch"
                x: 6
                y: 6
                width: parent.width - 12
                placeholderText: Strings.text("ContactsSearch")
                inputMethodHints: Qt.ImhNoPredictiveText
            }
            Label {
                objectName: "inCallPeopleEmpty"
                anchors.top: search.bottom
                width: parent.width
                visible: peopleHolder.shown.length === 0
                padding: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                color: "#4c566c"
                text: Strings.text(peopleHolder.people.length === 0 ? "ContactsEmpty" : "ContactsNoMatch")
            }
            ListView {
                objectName: "inCallPeople"
                anchors.top: search.bottom
                anchors.topMargin: 6
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                model: peopleHolder.shown
                delegate: Column {
                    id: person
                    required property int modelData
                    // The person's place in the chooser's list, whatever the filter shows.
                    readonly property int place: person.modelData
                    readonly property var entry: peopleHolder.people[person.place]
                    width: ListView.view.width
                    Label {
                        leftPadding: 12
                        topPadding: 8
                        font.bold: true
                        textFormat: Text.PlainText
                        text: person.entry ? person.entry.name : ""
                    }
                    Repeater {
                        model: person.entry ? person.entry.values : []
                        delegate: ItemDelegate {
                            id: value
                            required property int index
                            required property var modelData
                            objectName: "inCallValue" + person.place + "_" + value.index
                            width: person.width
                            contentItem: Column {
                                Label {
                                    text: value.modelData.label
                                    textFormat: Text.PlainText
                                    color: "#4c566c"
                                    font.pixelSize: 11
                                }
                                Label {
                                    text: value.modelData.value
                                    textFormat: Text.PlainText
                                }
                            }
                            onClicked: page.dialler.contactPicked(person.place, value.index)
                        }
                    }
                }
            }
        }
    }
    Component {
        id: dialPadTab
        DialPad {
            anchors.fill: parent
            model: page.dialler ? page.dialler.dialPad : null
            keyPrefix: "inCall_"
        }
    }
    Component {
        id: speedDialTab
        SpeedDialScreen {
            anchors.fill: parent
            speedDial: page.dialler ? page.dialler.speedDial : null
        }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: page.dialler ? page.dialler.selectedIndex : 0
        Repeater {
            model: page.dialler ? page.dialler.tabs : []
            // Only the shown tab exists, made from its component here, where the component
            // belongs (a Loader would make it in a context of its own).
            delegate: Item {
                id: tabHolder
                required property int index
                required property int modelData
                readonly property bool shown: !!page.dialler && page.dialler.selectedIndex === tabHolder.index
                property var tab: null
                function showTab() {
                    if (shown && !tab) {
                        const component = tabHolder.modelData === 0 ? recentsTab : tabHolder.modelData === 1 ? contactsTab
                                        : tabHolder.modelData === 2 ? dialPadTab : speedDialTab
                        tab = component.createObject(tabHolder)
                    } else if (!shown && tab) {
                        tab.destroy()
                        tab = null
                    }
                }
                onShownChanged: showTab()
                Component.onCompleted: showTab()
            }
        }
    }

    footer: TabBar {
        objectName: "inCallTabBar"
        currentIndex: page.dialler ? page.dialler.selectedIndex : 0
        Repeater {
            model: page.dialler ? page.dialler.tabs : []
            delegate: TabButton {
                id: entry
                required property int index
                required property int modelData
                objectName: "inCallTab" + entry.index
                text: Strings.text(page.titleKeys[entry.modelData])
                onClicked: page.dialler.selectedIndex = entry.index
            }
        }
    }
}
