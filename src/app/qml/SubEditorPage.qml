import QtQuick
import QtQuick.Controls
import Kavelo.Models

// A sub-screen of the account editor: its rows in a scrolling column and a Done that first ends
// the editing in progress, then runs the account editor's Done.
Page {
    id: page
    property var accountEditor
    default property alias rows: column.data
    // The list this page opened came back: its result is applied.
    signal shownAgain()

    header: ToolBar {
        Label {
            anchors.centerIn: parent
            text: page.title
            textFormat: Text.PlainText
        }
        ToolButton {
            objectName: page.objectName + "Done"
            anchors.right: parent.right
            text: Strings.text("NewPreConfAccountDoneBtn")
            onClicked: page.done()
        }
    }
    Flickable {
        anchors.fill: parent
        contentHeight: column.height
        clip: true
        Column {
            id: column
            width: parent.width
        }
    }
    StackView.onActivated: shownAgain()

    function finishEditing() {
        for (let n = 0; n < column.children.length; ++n) {
            if (column.children[n].finishEditing)
                column.children[n].finishEditing()
        }
    }
    function done() {
        finishEditing()
        if (accountEditor)
            accountEditor.done()
    }
    function pushList(list) {
        if (list && StackView.view)
            StackView.view.push(Qt.resolvedUrl("ChoiceList.qml"), { list: list })
    }
}
