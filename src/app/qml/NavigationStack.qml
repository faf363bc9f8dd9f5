pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// A tab's navigation stack: its screens are pushed on it and popped back to an index; the
// appearance of the tab is forwarded to its controller.
StackView {
    id: stack
    property CTabScreen controller: null
    property string title: ""
    property bool shown: false
    // The tab's own screen; a placeholder for the screens still to come.
    property Component screen: null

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
