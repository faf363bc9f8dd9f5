import QtQuick
import QtQuick.Controls

// The accounts: the active one, then the others in the order they are stored. An account dragged
// into the active section becomes the active one; the detail button opens its editor.
Page {
    id: page
    objectName: "accountList"
    property var list
    title: strings.text("SettingsAccounts")
    StackView.onActivated: if (list) list.shown()
    StackView.onDeactivated: if (list) list.leaving()

    Flickable {
        anchors.fill: parent
        contentHeight: reorder.height
        clip: true
        ReorderList {
            id: reorder
            objectName: "accountRows"
            sections: page.list ? [page.list.active.map(n => ({ name: n })),
                                   page.list.inactive.map(n => ({ name: n }))] : []
            headers: [strings.text("SettingsActiveAccount"), strings.text("SettingsInactiveAccount")]
            footers: [strings.text("SettingsActiveAccountSectionFooter"),
                      strings.text("SettingsInactiveAccountSectionFooter")]
            movable: [false, true]
            detailButtons: true
            onMoved: (fromSection, fromRow, toSection, toRow) => page.list.move(fromSection, fromRow, toSection, toRow)
            onDetailTapped: (section, row) => {
                const editor = page.list.openAccount(section, row)
                if (editor && page.StackView.view)
                    page.StackView.view.push(Qt.resolvedUrl("AccountEditor.qml"),
                                             { editor: editor, returnTo: page, title: editor.accountName })
            }
        }
    }
}
