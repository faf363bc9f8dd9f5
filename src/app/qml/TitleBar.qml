import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The bar over a screen: its title, Back on the left of a pushed screen and the screen's own
// buttons on the right. Esc and Alt+Left do what Back does, for the screen on top of the stack
// that is on view. On a tab's first screen, Back leads to the More list when the tab was reached
// through it.
ToolBar {
    id: bar
    property string title
    // Set on a tab's first screen (the page the bar heads).
    property Item tabRoot: null
    // The tab's NavigationStack, which the attached StackView types only as a plain stack view.
    readonly property var tabStack: tabRoot !== null ? tabRoot.StackView.view : null
    readonly property bool leadsToMore: !!tabStack && tabStack.underMore === true
    // Shown on every screen above a stack's first one.
    property bool backShown: tabRoot === null || leadsToMore
    property string backText: leadsToMore ? Strings.text("TabBarItemMore") : Strings.text("Back")
    // Off where the button is a Cancel rather than a way back.
    property bool backChevron: true
    property string backName: "back"
    // The screen this bar belongs to is the top of its stack.
    property bool isTop: tabRoot === null || tabRoot.StackView.status === StackView.Active
    // A sheet of the screen's own is open: it has the keys. The alert and the wait dialog take
    // them from every screen.
    property bool sheetShown: false
    default property alias actions: trailing.data
    signal back()

    ToolButton {
        id: backButton
        objectName: bar.backName
        visible: bar.backShown
        // The field being edited keeps the focus: Back ends its editing itself, first.
        focusPolicy: Qt.NoFocus
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        text: (bar.backChevron ? "‹ " : "") + bar.backText
        onClicked: bar.goBack()
    }
    Label {
        objectName: bar.backName + "Title"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * Math.max(backButton.width, trailing.width) - 8)
        text: bar.title
        textFormat: Text.PlainText
        font.bold: true
        elide: Text.ElideRight
    }
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
    Shortcut {
        sequences: ["Esc", "Alt+Left"]
        enabled: bar.backShown && bar.isTop && bar.visible && !bar.sheetShown && !NotificationDialog.visible
                 && !NotificationDialog.waitVisible
        onActivated: bar.goBack()
    }
    function goBack() {
        if (leadsToMore)
            tabStack.backToMore()
        else
            back()
    }
}
