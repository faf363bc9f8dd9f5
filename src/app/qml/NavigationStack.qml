pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// A tab's navigation stack: its screens are pushed on it and left by their title bar's Back (or
// Esc, Alt+Left); the appearance of the tab is forwarded to its controller.
StackView {
    id: stack
    property CTabScreen controller: null
    property string title: ""
    property bool shown: false
    // The tab's own screen; a tab without one (a stored id that names no screen) shows its title.
    property Component screen: null
    // Reached through the More list: the first screen's Back leads there.
    property bool underMore: false
    signal backToMore()

    Component {
        id: placeholder
        Placeholder {
            screenTitle: stack.title
        }
    }
    initialItem: screen !== null ? screen : placeholder
    onShownChanged: {
        if (controller === null)
            return
        if (shown) {
            controller.viewWillAppear(false)
            controller.viewDidAppear(false)
        } else {
            controller.viewWillDisappear(false)
            controller.viewDidDisappear(false)
        }
    }
    Component.onCompleted: if (shown && controller !== null) {
        controller.viewWillAppear(false)
        controller.viewDidAppear(false)
    }
}
