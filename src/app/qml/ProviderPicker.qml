import QtQuick
import QtQuick.Controls

// The country and provider picker: the manual row, then each country's header and providers.
Page {
    id: page
    objectName: "providerPicker"
    property var model

    header: TitleBar {
        title: strings.text("NewSipAccountTitle")
        backName: "providerPickerBack"
        isTop: page.StackView.status === StackView.Active
        onBack: accountWizard.back()
    }
    ListView {
        objectName: "providerList"
        anchors.fill: parent
        clip: true
        model: page.model
        header: Label {
            width: ListView.view.width
            height: 30
            leftPadding: 10
            verticalAlignment: Text.AlignBottom
            text: strings.text("NewSipAccountCustomSipSettingsHdr")
            textFormat: Text.PlainText
        }
        delegate: Loader {
            width: ListView.view.width
            sourceComponent: kind === 1 ? countryRow : choiceRow
            property int rowKind: kind
            property string rowName: name
            property url rowImage: image
            property int rowCountry: country
            property int rowProvider: provider
        }
        footer: Column {
            width: ListView.view.width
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
                text: strings.text("NewSipAccountPleaseWait")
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
                text: strings.text("NewSipAccountDownloadFailed")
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
                    text: strings.text("NewSipAccountRetry")
                    onClicked: page.model.retry()
                }
                Button {
                    objectName: "providerManual"
                    text: strings.text("NewSipAccountDefineManually")
                    onClicked: accountWizard.selectManual()
                }
            }
        }
    }
    Component {
        id: countryRow
        Item {
            height: 40
            Image {
                x: 5
                y: 5
                width: 60
                height: 30
                source: rowImage
                fillMode: Image.PreserveAspectFit
                visible: rowImage != ""
            }
            BusyIndicator {
                x: 23
                y: 8
                width: 24
                height: 24
                running: rowImage == ""
                visible: running
            }
            Label {
                x: 70
                y: 10
                text: rowName
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 16
                color: Qt.rgba(76 / 255, 86 / 255, 108 / 255, 1)
            }
        }
    }
    Component {
        id: choiceRow
        ItemDelegate {
            height: 46
            text: rowName
            leftPadding: rowKind === 2 ? 96 : 10
            onClicked: rowKind === 0 ? accountWizard.selectManual()
                                     : accountWizard.selectProvider(rowCountry, rowProvider)
            Image {
                visible: rowKind === 2
                x: 8
                y: 3
                width: 80
                height: 40
                source: rowImage != "" ? rowImage : ""
                fillMode: Image.PreserveAspectFit
            }
        }
    }
}
