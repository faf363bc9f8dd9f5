import QtQuick
import QtQuick.Controls
import Kavelo.Models

// One codec list of the account: the enabled codecs in order of preference, then the disabled.
SubEditorPage {
    id: page
    objectName: "codecEditor"
    property CCodecEditorModel editor
    pageModel: editor

    ReorderList {
        objectName: "codecList"
        sections: page.editor ? [page.editor.enabled, page.editor.disabled] : []
        headers: [Strings.text("SettingsActiveCodec"), Strings.text("SettingsInactiveCodec")]
        footers: [" ", Strings.text("SettingsInactiveCodecSectionFooter")]
        onMoved: (fromSection, fromRow, toSection, toRow) => page.editor.move(fromSection, fromRow, toSection, toRow)
    }
}
