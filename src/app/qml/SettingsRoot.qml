import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The Settings tab's root: the way into the accounts, application, media and call settings.
Page {
    id: page
    objectName: "settingsRoot"
    property CMainSettingsModel settings
    // Makes the account list's model each time the list opens.
    property var openAccountList
    // What the account list's add button opens; none without one.
    property AccountWizard accountCreator: null
    title: Strings.text("TabBarItemSettings")
    StackView.onActivated: if (settings) settings.choiceClosed()

    header: TitleBar {
        title: page.title
        tabRoot: page
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.height
        clip: true
        Column {
            id: column
            width: parent.width
            SettingsHeader { text: Strings.text("SettingsAccounts") }
            SettingsRow {
                objectName: "settingsAccounts"
                title: Strings.text("SettingsAccountConfigure")
                onTapped: if (page.openAccountList && page.StackView.view)
                              page.StackView.view.push(Qt.resolvedUrl("AccountList.qml"),
                                                       { list: page.openAccountList.call(page), creator: page.accountCreator })
            }
            SettingsHeader { text: Strings.text("SettingsApplicationSettings") }
            SettingsRow {
                objectName: "settingsPacketData"
                kind: "switch"
                title: Strings.text("SettingsEnable3g")
                checked: page.settings ? page.settings.packetData : false
                onToggled: (on) => page.settings.setSwitch(10, on)
            }
            SettingsRow {
                objectName: "settingsStartupScreen"
                title: Strings.text("SettingsStartingScreen")
                value: page.settings ? page.settings.startupScreenName : ""
                onTapped: page.pushList(page.settings.openList(11))
            }
            SettingsRow {
                objectName: "settingsBackground"
                kind: "switch"
                title: Strings.text("SettingsEnableBackground")
                checked: page.settings ? page.settings.background : false
                onToggled: (on) => page.settings.setSwitch(12, on)
            }
            SettingsHeader { text: Strings.text("SettingsMediaConfiguration") }
            SettingsRow {
                objectName: "settingsAgc"
                kind: "switch"
                title: Strings.text("SettingsAgc")
                checked: page.settings ? page.settings.agc : false
                onToggled: (on) => page.settings.setSwitch(20, on)
            }
            SettingsRow {
                objectName: "settingsEchoCancellation"
                kind: "switch"
                title: Strings.text("SettingsEc")
                checked: page.settings ? page.settings.echoCancellation : false
                onToggled: (on) => page.settings.setSwitch(21, on)
            }
            SettingsRow {
                objectName: "settingsNoiseSuppression"
                title: Strings.text("SettingsNoiseSuppression")
                value: page.settings ? page.settings.noiseSuppressionName : ""
                onTapped: page.pushList(page.settings.openList(22))
            }
            SettingsHeader { text: Strings.text("SettingsCalls") }
            SettingsRow {
                objectName: "settingsCallWaiting"
                kind: "switch"
                title: Strings.text("SettingsCallWaiting")
                checked: page.settings ? page.settings.callWaiting : false
                onToggled: (on) => page.settings.setSwitch(30, on)
            }
        }
    }
    // The table starts at its top whenever it is shown.
    StackView.onActivating: flick.contentY = 0

    function pushList(list) {
        if (list && StackView.view)
            StackView.view.push(Qt.resolvedUrl("ChoiceList.qml"), { list: list })
    }
}
