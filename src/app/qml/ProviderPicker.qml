pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The country and provider picker: the manual row, then each country's header and providers.
Page {
    id: page
    objectName: "providerPicker"
    property CProviderPickerModel model

    header: TitleBar {
        title: Strings.text("NewSipAccountTitle")
        backName: "providerPickerBack"
        isTop: page.StackView.status === StackView.Active
        onBack: AccountWizard.back()
    }
    // The heading, the list and what is said under it; the list scrolls between them.
    Column {
        anchors.fill: parent
        Label {
            id: listHeader
            width: parent.width
            height: 30
            leftPadding: 10
            verticalAlignment: Text.AlignBottom
            text: Strings.text("NewSipAccountCustomSipSettingsHdr")
            textFormat: Text.PlainText
        }
        ListView {
            objectName: "providerList"
            width: parent.width
            height: Math.min(contentHeight, parent.height - listHeader.height - listFooter.height)
            clip: true
            model: page.model
            delegate: Item {
                id: row
                required property int kind
                required property string name
                required property url image
                required property bool waiting
                required property int country
                required property int provider
                width: ListView.view.width
                height: kind === 1 ? 40 : 46
                // A country's heading.
                Item {
                    anchors.fill: parent
                    visible: row.kind === 1
                    Image {
                        x: 5
                        y: 5
                        width: 60
                        height: 30
                        source: row.image
                        fillMode: Image.PreserveAspectFit
                        visible: row.image != ""
                    }
                    BusyIndicator {
                        x: 23
                        y: 8
                        width: 24
                        height: 24
                        // Only while the flag is still to come: a country without one shows none.
                        running: row.kind === 1 && row.waiting
                        visible: running
                    }
                    Label {
                        x: 70
                        y: 10
                        text: row.name
                        textFormat: Text.PlainText
                        font.bold: true
                        font.pixelSize: 16
                        color: Qt.rgba(76 / 255, 86 / 255, 108 / 255, 1)
                    }
                }
                // The manual road (0) or a provider (2).
                ItemDelegate {
                    anchors.fill: parent
                    visible: row.kind !== 1
                    text: row.name
                    leftPadding: row.kind === 2 ? 96 : 10
                    onClicked: row.kind === 0 ? AccountWizard.selectManual()
                                              : AccountWizard.selectProvider(row.country, row.provider)
                    Image {
                        visible: row.kind === 2
                        x: 8
                        y: 3
                        width: 80
                        height: 40
                        source: row.image
                        fillMode: Image.PreserveAspectFit
                    }
                }
            }
        }
        Column {
            id: listFooter
            width: parent.width
            padding: 10
            spacing: 10
            Label {
                width: parent.width - 20
                text: page.model ? page.model.footer : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "pleaseWait"
                visible: page.model ? page.model.pleaseWait : false
                width: parent.width - 20
                text: Strings.text("NewSipAccountPleaseWait")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            BusyIndicator {
                visible: page.model ? page.model.pleaseWait : false
                running: visible
                anchors.horizontalCenter: parent.horizontalCenter
            }
            // The list could not be fetched: ask again, or define the account by hand.
            Label {
                objectName: "providerDownloadFailed"
                visible: page.model ? page.model.downloadFailed : false
                width: parent.width - 20
                text: Strings.text("NewSipAccountDownloadFailed")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Row {
                visible: page.model ? page.model.downloadFailed : false
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                Button {
                    objectName: "providerRetry"
                    text: Strings.text("NewSipAccountRetry")
                    onClicked: page.model.retry()
                }
                Button {
                    objectName: "providerManual"
                    text: Strings.text("NewSipAccountDefineManually")
                    onClicked: AccountWizard.selectManual()
                }
            }
        }
    }
}
