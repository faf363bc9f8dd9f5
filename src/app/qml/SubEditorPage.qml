import QtQuick
import QtQuick.Controls
import Kavelo.Models

// A sub-screen of the account editor: its rows in a scrolling column, Back that keeps what was
// written into the account copy, and a Done that first ends the editing in progress, then runs
// the account editor's Done.
Page {
    id: page
    // This screen's model (each screen names its own type) and the account editor's, over the
    // same copy.
    property CPageModel pageModel
    property CAccountEditorModel accountEditor
    default property alias rows: column.data
    // The list this page opened came back: its result is applied.
    signal shownAgain()

    header: TitleBar {
        title: page.title
        backName: page.objectName + "Back"
        isTop: page.StackView.status === StackView.Active
        onBack: page.back()
        ToolButton {
            objectName: page.objectName + "Done"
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
    // The value being typed is stored first; the model may keep the screen for its question, and
    // a value it had to correct keeps the screen on view under the notice saying so.
    function back() {
        const notices = pageModel ? pageModel.notices() : 0
        finishEditing()
        if (pageModel && pageModel.notices() !== notices)
            return
        if ((!pageModel || pageModel.back()) && StackView.view)
            StackView.view.pop()
    }
    function pushList(list) {
        if (list && StackView.view)
            StackView.view.push(Qt.resolvedUrl("ChoiceList.qml"), { list: list })
    }
}
