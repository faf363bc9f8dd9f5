import QtQuick
import QtQuick.Controls

// The tabs that do not fit on the bar, each with its image and title, and the way into the
// customisation of the order.
StackView {
    id: more
    property int barSlots: 4
    signal openTab(int tabIndex)

    initialItem: Page {
        header: TitleBar {
            title: strings.text("TabBarItemMore")
            backShown: false
            backName: "moreListBack"
            ToolButton {
                objectName: "editTabsButton"
                text: strings.text("EditTabs")
                onClicked: more.push(customize)
            }
        }
        ListView {
            objectName: "moreRows"
            anchors.fill: parent
            model: tabBarModel
            delegate: ItemDelegate {
                id: row
                required property int index
                required property int tabId
                required property string title
                required property url iconSource
                objectName: "moreRow_" + tabId
                width: ListView.view.width
                // Not by its visibility: hiding the list would fold every row, to be laid out again.
                height: index >= more.barSlots ? implicitHeight : 0
                visible: index >= more.barSlots
                leftPadding: 52
                text: title
                onClicked: more.openTab(index)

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
