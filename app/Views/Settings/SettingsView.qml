// The settings sheet: a grouped form that shares the application, opens the feedback mail, the
// developer's page and the review page, and lists the other applications. Made afresh for each
// showing; the sheet is closed by its own gesture.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform
import Quorvelstrand.Views

Page {
    id: view
    objectName: "settings.view"

    readonly property SettingsScreen screen: settingsScreen

    SettingsScreen { id: settingsScreen }

    // The bar lets the sheet's own rounded top show through; the form has its grouped colour.
    header: NavBar {
        title: Strings.text("Settings")
        color: "transparent"
    }
    background: Item {}

    Rectangle {
        anchors.fill: parent
        color: Theme.groupedBackground
    }

    Flickable {
        objectName: "settings.form"
        anchors.fill: parent
        contentWidth: width
        contentHeight: form.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: form
            width: parent.width
            spacing: 0

            Item { Layout.preferredHeight: 20 }

            FormGroup {
                SettingsRow {
                    objectName: "settings.row.shareToFriends"
                    symbol: "square.and.arrow.up"
                    titleKey: "ShareToFriends"
                    onClicked: settingsScreen.shareApp()
                }
            }

            Item { Layout.preferredHeight: 35 }

            FormGroup {
                SettingsRow {
                    objectName: "settings.row.contact"
                    symbol: "envelope"
                    titleKey: "Contact"
                    onClicked: settingsScreen.contact()
                }
                SettingsRow {
                    objectName: "settings.row.moreApps"
                    symbol: "apps.iphone"
                    titleKey: "MoreApps"
                    separatorAbove: true
                    onClicked: settingsScreen.openDeveloperPage()
                }
                SettingsRow {
                    objectName: "settings.row.writeReview"
                    symbol: "pencil"
                    titleKey: "WriteReview"
                    separatorAbove: true
                    onClicked: settingsScreen.writeReview()
                }
            }

            Label {
                objectName: "settings.moreAppsHeader"
                Layout.fillWidth: true
                Layout.leftMargin: 20 + Theme.defaultPadding
                Layout.rightMargin: 20 + Theme.defaultPadding
                Layout.topMargin: 24
                Layout.bottomMargin: 6
                text: Strings.text("MoreApps")
                font.pixelSize: Theme.footnoteSize
                font.capitalization: Font.AllUppercase
                color: Theme.secondary
            }

            FormGroup {
                Repeater {
                    model: settingsScreen.moreApps
                    MoreAppRow {
                        required property var modelData
                        required property int index
                        objectName: "settings.moreApp." + index
                        rawValue: modelData.rawValue
                        image: modelData.image
                        appDescription: modelData.appDescription
                        separatorAbove: index > 0
                        onClicked: settingsScreen.openMoreApp(rawValue)
                    }
                }
            }

            Item { Layout.preferredHeight: 35 }
        }
    }

    MailSheet {
        id: mailSheet
        composer: settingsScreen.mailComposer
    }
    Connections {
        target: settingsScreen
        function onIsShowingMailViewChanged() {
            if (settingsScreen.isShowingMailView) mailSheet.open()
            else mailSheet.close()
        }
    }

    AlertDialog { holder: settingsScreen }
}
