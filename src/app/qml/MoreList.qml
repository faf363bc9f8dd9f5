import QtQuick
import QtQuick.Controls

// The tabs that do not fit on the bar, and the way into the customisation of the order.
StackView {
    id: more
    signal openTab(int tabIndex)

    initialItem: Page {
        header: ToolBar {
            Label {
                anchors.centerIn: parent
                text: strings.text("TabBarItemMore")
                textFormat: Text.PlainText
            }
            ToolButton {
                objectName: "editTabsButton"
                anchors.right: parent.right
                text: strings.text("EditTabs")
                onClicked: more.push(customize)
            }
        }
        ListView {
            anchors.fill: parent
            model: tabBarModel
            delegate: ItemDelegate {
                width: ListView.view.width
                height: index >= 4 ? implicitHeight : 0
                visible: index >= 4
                text: model.title
                onClicked: more.openTab(index)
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
