pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The tabs that do not fit on the bar, each with its image and title, and the way into the
// customisation of the order.
StackView {
    id: more
    property int barSlots: 4
    signal openTab(int tabIndex)

    initialItem: Page {
        header: TitleBar {
            title: Strings.text("TabBarItemMore")
            backShown: false
            backName: "moreListBack"
            ToolButton {
                objectName: "editTabsButton"
                text: Strings.text("EditTabs")
                onClicked: more.push(customize)
            }
        }
        ListView {
            objectName: "moreRows"
            anchors.fill: parent
            model: TabBarModel
            delegate: ItemDelegate {
                id: row
                required property int index
                required property int tabId
                required property string title
                required property url iconSource
                objectName: "moreRow_" + tabId
                width: ListView.view.width
                // Not by its visibility: hiding the list would fold every row, to be laid out again.
                // As high as the rows of every other list.
                height: row.index >= more.barSlots ? Math.max(44, implicitHeight) : 0
                visible: row.index >= more.barSlots
                leftPadding: 52
                text: title
                onClicked: more.openTab(row.index)

                TabIcon {
                    objectName: "moreIcon_" + row.tabId
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    source: row.iconSource
                    color: row.palette.buttonText
                }
            }
        }
    }
    Component {
        id: customize
        CustomizeTabs {
            onDone: more.pop()
        }
    }
}
