pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// A list of people to choose from, in the order given (name order), with a search field that
// keeps those whose name, number or address holds the text typed; it says so when it shows
// nobody. chosen gives the person's place in the list given, not in the filtered one; with
// valuesShown each person's numbers and addresses follow the name, and valueChosen gives the
// person's place and the value's.
Item {
    id: list
    // [{name, values: [{value}]}], in name order.
    property var people: []
    // The rows' object names.
    property string prefix: "people"
    // When the list given is empty.
    property string emptyText: Strings.text("ContactsEmpty")
    property string emptyObject: list.prefix + "Empty"
    // Each person's values ([{label, value}]) under the name, each a row of its own.
    property bool valuesShown: false
    signal chosen(int index)
    signal valueChosen(int index, int value)

    readonly property string query: search.text.trim().toLowerCase()
    // Places in people of the rows shown.
    readonly property var shown: {
        const rows = []
        for (let i = 0; i < list.people.length; ++i) {
            if (list.matches(list.people[i]))
                rows.push(i)
        }
        return rows
    }
    function matches(person: var): bool {
        if (list.query === "")
            return true
        if (String(person.name).toLowerCase().indexOf(list.query) >= 0)
            return true
        const values = person.values || []
        for (let i = 0; i < values.length; ++i) {
            if (String(values[i].value).toLowerCase().indexOf(list.query) >= 0)
                return true
        }
        return false
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TextField {
            id: search
            objectName: list.prefix + "Search"
            Layout.fillWidth: true
            Layout.margins: 6
            placeholderText: Strings.text("ContactsSearch")
            inputMethodHints: Qt.ImhNoPredictiveText
        }
        ListView {
            id: view
            objectName: list.prefix + "List"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: list.shown
            delegate: Column {
                id: row
                required property int index
                required property int modelData
                width: ListView.view.width
                // The rows are made again when the list changes; a stale one reads nothing.
                readonly property var person: list.people[row.modelData]
                ItemDelegate {
                    objectName: list.prefix + "Person" + row.index
                    width: row.width
                    font.bold: list.valuesShown
                    text: row.person ? row.person.name : ""
                    onClicked: list.chosen(row.modelData)
                }
                Repeater {
                    model: list.valuesShown && row.person ? row.person.values : []
                    delegate: ItemDelegate {
                        id: entry
                        required property int index
                        required property var modelData
                        objectName: list.prefix + "Value" + row.modelData + "_" + entry.index
                        width: row.width
                        leftPadding: 24
                        implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
                        contentItem: Column {
                            Label {
                                text: entry.modelData.label
                                textFormat: Text.PlainText
                                color: "#4c566c"
                                font.pixelSize: 11
                            }
                            Label {
                                text: entry.modelData.value
                                textFormat: Text.PlainText
                            }
                        }
                        onClicked: list.valueChosen(row.modelData, entry.index)
                    }
                }
            }
        }
        Label {
            objectName: list.emptyObject
            visible: list.shown.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: "#4c566c"
            text: list.people.length === 0 ? list.emptyText : Strings.text("ContactsNoMatch")
        }
    }
}
