import QtQuick
import QtQuick.Controls

// The account's advanced settings: identity, voicemail, DTMF, media options, dial rules, ports;
// the codec lists and the keep-alive settings open from here.
SubEditorPage {
    id: page
    objectName: "advancedEditor"
    title: strings.text("SettingsAdvanced")
    onShownAgain: if (editor) { editor.choiceClosed(); editor.refresh() }

    SettingsHeader { text: strings.text("SettingsUserAccount") }
    SettingsRow {
        objectName: "advancedDisplayName"
        kind: "field"
        title: strings.text("SettingsDisplayName")
        value: page.editor ? page.editor.displayName : ""
        placeholder: strings.text("SettingsPlaceHolderDisplayName")
        onEdited: (text) => page.editor.fieldEdited(1, text)
    }
    SettingsRow {
        objectName: "advancedAuthName"
        kind: "field"
        title: strings.text("SettingsAuthName")
        value: page.editor ? page.editor.authName : ""
        placeholder: strings.text("SettingsPlaceHolderUser")
        onEdited: (text) => page.editor.fieldEdited(2, text)
    }
    SettingsHeader { text: strings.text("SettingsVoicemail") }
    SettingsRow {
        objectName: "advancedVoicemail"
        kind: "field"
        title: strings.text("SettingsNumber")
        value: page.editor ? page.editor.voicemailNumber : ""
        placeholder: strings.text("SettingsPlaceHolderVoicemail")
        onEdited: (text) => page.editor.fieldEdited(11, text)
    }
    SettingsRow {
        objectName: "advancedMwi"
        kind: "switch"
        title: strings.text("SettingsSubscribeMwi")
        checked: page.editor ? page.editor.mwi : false
        onToggled: (on) => page.editor.setSwitch(11, on)
    }
    SettingsHeader { text: strings.text("SettingsDTMF") }
    SettingsRow {
        objectName: "advancedDtmfMethod"
        title: strings.text("SettingsDTMFMethod")
        value: page.editor ? page.editor.dtmfMethodName : ""
        onTapped: page.pushList(page.editor.openDtmfList())
    }
    SettingsRow {
        objectName: "advancedNtePayload"
        kind: "field"
        numeric: true
        title: strings.text("SettingsDTMFPayload")
        value: page.editor ? page.editor.ntePayload : ""
        rowEnabled: page.editor ? page.editor.ntePayloadEnabled : false
        onEdited: (text) => page.editor.fieldEdited(22, text)
    }
    SettingsHeader { text: strings.text("SettingsMediaOptions") }
    SettingsRow {
        objectName: "advancedCodecsWiFi"
        title: strings.text("SettingsCodecWiFi")
        value: ""
        onTapped: page.openCodecs(0, title)
    }
    SettingsRow {
        objectName: "advancedCodecs3G"
        title: strings.text("SettingsCodec3G")
        value: ""
        onTapped: page.openCodecs(1, title)
    }
    SettingsRow {
        objectName: "advancedIlbcMode20"
        kind: "switch"
        title: strings.text("SettingsIlbcMode20")
        checked: page.editor ? page.editor.ilbcMode20 : false
        rowEnabled: page.editor ? page.editor.ilbcRowEnabled : false
        onToggled: (on) => page.editor.setSwitch(32, on)
    }
    SettingsRow {
        objectName: "advancedG729Vad"
        kind: "switch"
        title: strings.text("SettingsG729Vad")
        checked: page.editor ? page.editor.g729Vad : false
        rowEnabled: page.editor ? page.editor.g729RowEnabled : false
        onToggled: (on) => page.editor.setSwitch(33, on)
    }
    SettingsRow {
        objectName: "advancedForceSendrecv"
        kind: "switch"
        title: strings.text("SettingsForceSendrecv")
        checked: page.editor ? page.editor.forceSendrecv : false
        onToggled: (on) => page.editor.setSwitch(34, on)
    }
    SettingsHeader { text: strings.text("SettingsDialRules") }
    SettingsRow {
        objectName: "advancedDialPlusAs"
        kind: "field"
        title: strings.text("SettingsDialPlusAs")
        value: page.editor ? page.editor.dialPlusAs : ""
        onEdited: (text) => page.editor.fieldEdited(41, text)
    }
    SettingsRow {
        objectName: "advancedDialPrefixRemove"
        kind: "field"
        title: strings.text("SettingsDialPrefixRemove")
        value: page.editor ? page.editor.dialPrefixRemove : ""
        onEdited: (text) => page.editor.fieldEdited(42, text)
    }
    SettingsRow {
        objectName: "advancedDialPrefixAdd"
        kind: "field"
        title: strings.text("SettingsDialPrefixAdd")
        value: page.editor ? page.editor.dialPrefixAdd : ""
        onEdited: (text) => page.editor.fieldEdited(43, text)
    }
    SettingsHeader { text: strings.text("SettingsNetwork") }
    SettingsRow {
        objectName: "advancedLocalSipStart"
        kind: "field"
        numeric: true
        title: strings.text("SettingsLocalSipPortStart")
        value: page.editor ? page.editor.localSipPortStart : ""
        onEdited: (text) => page.editor.fieldEdited(51, text)
    }
    SettingsRow {
        objectName: "advancedLocalSipEnd"
        kind: "field"
        numeric: true
        title: strings.text("SettingsLocalSipPortEnd")
        value: page.editor ? page.editor.localSipPortEnd : ""
        onEdited: (text) => page.editor.fieldEdited(52, text)
    }
    SettingsRow {
        objectName: "advancedRtpStart"
        kind: "field"
        numeric: true
        title: strings.text("SettingsRtpPortStart")
        value: page.editor ? page.editor.rtpPortStart : ""
        onEdited: (text) => page.editor.fieldEdited(53, text)
    }
    SettingsRow {
        objectName: "advancedRtpEnd"
        kind: "field"
        numeric: true
        title: strings.text("SettingsRtpPortEnd")
        value: page.editor ? page.editor.rtpPortEnd : ""
        onEdited: (text) => page.editor.fieldEdited(54, text)
    }
    SettingsRow {
        objectName: "advancedKeepAlive"
        title: strings.text("SettingsKeepAlive")
        value: ""
        onTapped: page.openKeepAlive()
    }

    function openCodecs(nGroup, strTitle) {
        finishEditing()
        StackView.view.push(Qt.resolvedUrl("CodecEditor.qml"),
                            { editor: accountEditor.openCodecs(nGroup), accountEditor: accountEditor, title: strTitle })
    }
    function openKeepAlive() {
        finishEditing()
        StackView.view.push(Qt.resolvedUrl("KeepAliveEditor.qml"),
                            { editor: accountEditor.openKeepAlive(), accountEditor: accountEditor })
    }
}
