// The desktop's share dialog for a file or a text: the actions that fit the item, each done by the
// bridge, then the sheet closes. Opened by PresentationHost for a "ShareSheet" presentation.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

PresentedPopup {
    id: sheet
    objectName: "share.sheet"

    // {kind: "file"|"text", value}, and the action ids the bridge offered for it.
    property var item: ({kind: "text", value: ""})
    property var actions: []

    readonly property var actionTable: ({
        "open": {key: "ShareOpen", icon: "document-open-symbolic"},
        "showInFolder": {key: "ShareShowInFolder", icon: "folder-open-symbolic"},
        "copy": {key: "ShareCopy", icon: "edit-copy-symbolic"},
        "copyPath": {key: "ShareCopyPath", icon: "edit-copy-symbolic"},
        "email": {key: "ShareEmail", icon: "mail-send-symbolic"},
        "openLink": {key: "ShareOpenLink", icon: "insert-link-symbolic"}
    })

    presentationName: "ShareSheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(320, parent ? parent.width - 32 : 320)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0

    background: Rectangle {
        radius: 14
        color: Theme.background
    }

    contentItem: ColumnLayout {
        spacing: 0

        Label {
            objectName: "share.subject"
            Layout.fillWidth: true
            Layout.margins: 16
            text: sheet.item.kind === "file"
                  ? sheet.item.value.substring(sheet.item.value.lastIndexOf("/") + 1)
                  : sheet.item.value
            font.pixelSize: Theme.footnoteSize
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 3
            elide: Text.ElideRight
        }

        Repeater {
            model: sheet.actions
            ColumnLayout {
                id: row
                required property string modelData
                Layout.fillWidth: true
                spacing: 0

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.separator
                }
                ItemDelegate {
                    objectName: "share.action." + row.modelData
                    Layout.fillWidth: true
                    implicitHeight: 48
                    leftPadding: 16
                    rightPadding: 16
                    text: Ui.localized(sheet.actionTable[row.modelData].key)
                    icon.name: sheet.actionTable[row.modelData].icon
                    icon.color: Theme.accent
                    icon.width: 20
                    icon.height: 20
                    font.pixelSize: Theme.bodySize
                    display: AbstractButton.TextBesideIcon
                    background: Rectangle { color: parent.down ? Theme.gray5 : "transparent" }
                    onClicked: {
                        Ui.performShareAction(row.modelData, sheet.item)
                        sheet.close()
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }
        ItemDelegate {
            objectName: "share.cancel"
            Layout.fillWidth: true
            implicitHeight: 48
            text: qsTranslate("QPlatformTheme", "Cancel")
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            background: Rectangle {
                color: parent.down ? Theme.gray5 : "transparent"
                radius: 14
            }
            contentItem: Label {
                text: parent.text
                font: parent.font
                color: Theme.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: sheet.close()
        }
    }
}
