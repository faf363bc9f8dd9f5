pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The accounts: the active one, then the others in the order they are stored. An account dragged
// into the active section becomes the active one; the detail button opens its editor; the add
// button opens the provider picker of accountWizard over the list, and its account brings the
// stack back here.
Page {
    id: page
    objectName: "accountList"
    property CAccountListModel list
    // While the account screens opened by the add button are on the stack.
    property bool adding: false
    property AccountWizard creator: null
    title: Strings.text("SettingsAccounts")
    StackView.onActivated: {
        // Back from the account screens, or never left for them.
        if (!creator || !creator.picker)
            adding = false
        if (list)
            list.shown()
    }
    StackView.onDeactivated: if (list) list.leaving()

    header: TitleBar {
        title: page.title
        backName: "accountListBack"
        isTop: page.StackView.status === StackView.Active
        onBack: if ((!page.list || page.list.back()) && page.StackView.view) page.StackView.view.pop()
        ToolButton {
            objectName: "accountListAdd"
            visible: page.creator !== null
            text: "+"
            onClicked: {
                page.adding = true
                page.creator.openPicker()
            }
        }
    }

    // The picker, then the form or the editor, kept on the stack above the list as the creator
    // holds them.
    function followCreator() {
        const view = page.StackView.view
        if (!view || !page.creator)
            return
        const base = page.StackView.index + 1
        const depth = base + (creator.picker ? 1 : 0) + (creator.form || creator.editor ? 1 : 0)
        // Down to this list's own screens only (a null item would pop to the stack's first screen).
        if (view.depth > depth)
            view.pop(view.get(depth - 1), StackView.Immediate)
        if (creator.picker && view.depth < base + 1)
            view.push(pickerPage, {}, StackView.Immediate)
        if (creator.form && view.depth < base + 2)
            view.push(formPage, {}, StackView.Immediate)
        if (creator.editor && view.depth < base + 2)
            view.push(editorPage, {}, StackView.Immediate)
    }
    Connections {
        target: page.creator
        enabled: page.adding
        function onChanged() { page.followCreator() }
    }
    // The creator can go while its pages are still on the stack.
    Component {
        id: pickerPage
        ProviderPicker { model: page.creator ? page.creator.picker : null }
    }
    Component {
        id: formPage
        ProviderForm { form: page.creator ? page.creator.form : null }
    }
    Component {
        id: editorPage
        AccountEditor { editor: page.creator ? page.creator.editor : null }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: reorder.height
        clip: true
        ReorderList {
            id: reorder
            objectName: "accountRows"
            sections: page.list ? [Array.from(page.list.active, n => ({ name: n })),
                                   Array.from(page.list.inactive, n => ({ name: n }))] : []
            headers: [Strings.text("SettingsActiveAccount"), Strings.text("SettingsInactiveAccount")]
            footers: [Strings.text("SettingsActiveAccountSectionFooter"),
                      Strings.text("SettingsInactiveAccountSectionFooter")]
            movable: [false, true]
            detailButtons: true
            onMoved: (fromSection, fromRow, toSection, toRow) => page.list.move(fromSection, fromRow, toSection, toRow)
            onDetailTapped: (section, row) => {
                const editor = page.list.openAccount(section, row)
                if (editor && page.StackView.view)
                    page.StackView.view.push(Qt.resolvedUrl("AccountEditor.qml"),
                                             { editor: editor, returnTo: page })
            }
        }
    }
}
