import QtQuick
import QtQuick.Controls

// The configuration wizard: the welcome page, then the account screens of accountWizard pushed
// over it (picker, then a provider's form or the details editor).
Rectangle {
    id: wizard
    objectName: "configurationWizard"
    color: "white"

    StackView {
        id: stack
        objectName: "wizardStack"
        anchors.fill: parent
        initialItem: WizardWelcome {
            onStart: accountWizard.openPicker()
        }
    }
    // The account list opens the same screens on its own stack while the wizard is hidden; shown
    // again, the wizard catches up.
    onVisibleChanged: if (visible) follow()
    Connections {
        target: accountWizard
        enabled: wizard.visible
        function onChanged() { wizard.follow() }
    }
    function follow() {
        const depth = 1 + (accountWizard.picker ? 1 : 0) + (accountWizard.form || accountWizard.editor ? 1 : 0)
        while (stack.depth > depth)
            stack.pop(null, StackView.Immediate)
        if (accountWizard.picker && stack.depth < 2)
            stack.push(pickerPage, {}, StackView.Immediate)
        if (accountWizard.form && stack.depth < 3)
            stack.push(formPage, {}, StackView.Immediate)
        if (accountWizard.editor && stack.depth < 3)
            stack.push(editorPage, {}, StackView.Immediate)
    }
    Component {
        id: pickerPage
        ProviderPicker { model: accountWizard.picker }
    }
    Component {
        id: formPage
        ProviderForm { form: accountWizard.form }
    }
    Component {
        id: editorPage
        AccountEditor { editor: accountWizard.editor }
    }
}
