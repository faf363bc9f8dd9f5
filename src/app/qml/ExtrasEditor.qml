import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The extra account options, once revealed: the SRTP mode.
SubEditorPage {
    id: page
    objectName: "extrasEditor"
    property CExtrasEditorModel editor
    pageModel: editor
    title: Strings.text("SettingsAccountExtra")
    onShownAgain: if (editor) editor.choiceClosed()

    SettingsHeader { text: Strings.text("SettingsMediaOptions") }
    SettingsRow {
        objectName: "extrasSrtp"
        title: Strings.text("SettingsEnableSrtp")
        value: page.editor ? page.editor.srtpModeName : ""
        onTapped: page.pushList(page.editor.openSrtpList())
    }
}
