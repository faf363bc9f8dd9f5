pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// A list of people to choose from, as its model orders and finds them (the names in the order
// shown; the search text typed here finds names, addresses and numbers however written); it says
// so when it shows nobody. chosen gives the person's record; with valuesShown each person's
// numbers and addresses follow the name, and valueChosen gives the record and the value's place.
Item {
    id: list
    property CPeopleList people: null
    // The rows' object names.
    property string prefix: "people"
    // When there is nobody at all.
    property string emptyText: Strings.text("ContactsEmpty")
    property string emptyObject: list.prefix + "Empty"
    // Each person's values ([{label, value}]) under the name, each a row of its own.
    property bool valuesShown: false
    signal chosen(int recordId)
    signal valueChosen(int recordId, int value)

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
        Binding {
            target: list.people
            property: "filterText"
            value: search.text
            when: list.people !== null
        }
        ListView {
            id: view
            objectName: list.prefix + "List"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: list.people
            delegate: Column {
                id: row
                required property int index
                required property string name
                required property int recordId
                required property var values
                width: ListView.view.width
                ItemDelegate {
                    objectName: list.prefix + "Person" + row.index
                    width: row.width
                    font.bold: list.valuesShown
                    text: row.name
                    onClicked: list.chosen(row.recordId)
                }
                Repeater {
                    model: list.valuesShown ? row.values : []
                    delegate: ItemDelegate {
                        id: entry
                        required property int index
                        required property var modelData
                        objectName: list.prefix + "Value" + row.index + "_" + entry.index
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
                        onClicked: list.valueChosen(row.recordId, entry.index)
                    }
                }
            }
        }
        Label {
            objectName: list.emptyObject
            visible: view.count === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            padding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: "#4c566c"
            text: !list.people || list.people.total === 0 ? list.emptyText : Strings.text("ContactsNoMatch")
        }
    }
}
