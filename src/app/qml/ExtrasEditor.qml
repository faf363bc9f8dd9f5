import QtQuick
import QtQuick.Controls

// The extra account options, once revealed: the SRTP mode.
SubEditorPage {
    id: page
    objectName: "extrasEditor"
    title: strings.text("SettingsAccountExtra")
    onShownAgain: if (editor) editor.choiceClosed()

    SettingsHeader { text: strings.text("SettingsMediaOptions") }
    SettingsRow {
        objectName: "extrasSrtp"
        title: strings.text("SettingsEnableSrtp")
        value: page.editor ? page.editor.srtpModeName : ""
        onTapped: page.pushList(page.editor.openSrtpList())
    }
}
