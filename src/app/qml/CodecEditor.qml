import QtQuick
import QtQuick.Controls

// One codec list of the account: the enabled codecs in order of preference, then the disabled.
SubEditorPage {
    id: page
    objectName: "codecEditor"

    ReorderList {
        objectName: "codecList"
        sections: page.editor ? [page.editor.enabled, page.editor.disabled] : []
        headers: [strings.text("SettingsActiveCodec"), strings.text("SettingsInactiveCodec")]
        footers: [" ", strings.text("SettingsInactiveCodecSectionFooter")]
        onMoved: (fromSection, fromRow, toSection, toRow) => page.editor.move(fromSection, fromRow, toSection, toRow)
    }
}
