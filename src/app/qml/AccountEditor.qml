import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The account details editor: name, user name and password of the copy; Done and Cancel.
Page {
    id: page
    objectName: "accountEditor"
    property CAccountEditorModel editor
    // Where the stack goes back to when the editor is done, for an editor opened from the list.
    property Item returnTo: null
    title: editor ? editor.title : ""

    // Cancel stands where Back is: the copy goes, asked first when it was touched.
    header: TitleBar {
        title: page.title
        backText: Strings.text("Cancel")
        backChevron: false
        backName: "accountEditorCancel"
        isTop: page.StackView.status === StackView.Active
        onBack: {
            page.storeFieldInProgress()
            page.editor.cancel()
        }
        ToolButton {
            objectName: "accountEditorDone"
            text: Strings.text("NewPreConfAccountDoneBtn")
            onClicked: {
                page.storeFieldInProgress()
                page.editor.done()
            }
        }
    }
    Column {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        Label {
            text: Strings.text("NewPreConfAccountTitleField")
            textFormat: Text.PlainText
        }
        TextField {
            id: nameField
            objectName: "accountEditorName"
            width: parent.width
            text: page.editor ? page.editor.accountName : ""
            placeholderText: page.editor ? page.editor.title : ""
            onEditingFinished: page.editor.fieldEdited(0, text)
        }
        Label {
            text: Strings.text("NewPreConfAccountTitleUsername")
            textFormat: Text.PlainText
        }
        TextField {
            id: userField
            objectName: "accountEditorUser"
            width: parent.width
            text: page.editor ? page.editor.username : ""
            onEditingFinished: page.editor.fieldEdited(1, text)
        }
        Label {
            text: Strings.text("NewPreConfAccountFieldPasword")
            textFormat: Text.PlainText
        }
        TextField {
            id: passwordField
            objectName: "accountEditorPassword"
            width: parent.width
            echoMode: TextInput.Password
            text: page.editor ? page.editor.password : ""
            onEditingFinished: page.editor.fieldEdited(2, text)
        }
        SettingsRow {
            objectName: "accountEditorServer"
            title: Strings.text("SettingsServer")
            onTapped: page.openSub("ServerEditor.qml", page.editor.openServer(), title)
        }
        SettingsRow {
            objectName: "accountEditorAdvanced"
            title: Strings.text("SettingsAdvanced")
            onTapped: page.openSub("AdvancedEditor.qml", page.editor.openAdvanced(), title)
        }
        SettingsRow {
            objectName: "accountEditorExtras"
            visible: page.editor ? page.editor.extrasVisible : false
            title: Strings.text("SettingsAccountExtra")
            onTapped: page.openSub("ExtrasEditor.qml", page.editor.openExtras(), title)
        }
        // Only an existing account that is not the active one can go.
        Button {
            objectName: "accountEditorDelete"
            visible: page.editor ? page.editor.deleteOffered : false
            width: parent.width
            text: Strings.text("Delete")
            font.bold: true
            palette.buttonText: "#d0021b"
            onClicked: {
                page.storeFieldInProgress()
                page.editor.deleteAccount()
            }
        }
    }
    // The sub-screens edit the same copy; their Done is this editor's.
    function openSub(strPage, subEditor, strTitle) {
        storeFieldInProgress()
        if (subEditor && StackView.view)
            StackView.view.push(Qt.resolvedUrl(strPage), { editor: subEditor, accountEditor: editor, title: strTitle })
    }
    // The field being edited is stored first.
    function storeFieldInProgress() {
        if (nameField.activeFocus) editor.fieldEdited(0, nameField.text)
        if (userField.activeFocus) editor.fieldEdited(1, userField.text)
        if (passwordField.activeFocus) editor.fieldEdited(2, passwordField.text)
    }
    // Only its own buttons and Esc answer it: a click beside it is no answer. Enter takes the safe
    // answer, as Esc does.
    Dialog {
        id: confirmation
        objectName: "accountEditorConfirmation"
        property int kind: 0
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        title: Strings.text(kind === 1 ? "SettingsDeleteConfirmationText" : "SettingsModifiedData")
        footer: Row {
            padding: 12
            spacing: 8
            layoutDirection: Qt.RightToLeft
            Button {
                objectName: "accountEditorConfirmAct"
                text: Strings.text(confirmation.kind === 1 ? "Delete" : "SettingsLooseChanges")
                palette.buttonText: "#d0021b"
                onClicked: confirmation.accept()
            }
            Button {
                objectName: "accountEditorConfirmCancel"
                text: Strings.text("Cancel")
                onClicked: confirmation.reject()
            }
        }
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: confirmation.opened
            onActivated: confirmation.reject()
        }
        onAccepted: page.editor.confirm(kind)
    }
    Connections {
        target: page.editor
        function onFinished() {
            if (page.returnTo && page.StackView.view)
                page.StackView.view.pop(page.returnTo)
        }
        function onConfirmationRequested(kind) {
            confirmation.kind = kind
            confirmation.open()
        }
    }
}
