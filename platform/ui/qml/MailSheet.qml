// The feedback mail as a sheet: the recipient (read-only), the subject and the body, which the user
// may edit, then Cancel or the hand-over to the desktop's mail application. However the sheet
// closes, the composer has finished: closing it any other way counts as Cancel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

PresentedPopup {
    id: sheet
    objectName: "mail.sheet"

    property MailComposer composer: null

    presentationName: "MailView"
    parent: Overlay.overlay
    x: 0
    y: parent ? Math.min(56, parent.height / 4) : 56
    width: parent ? parent.width : 390
    height: parent ? parent.height - y : 788
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 844; duration: 250; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "y"; to: sheet.parent ? sheet.parent.height : 844; duration: 200; easing.type: Easing.InCubic } }

    // The bottom corners fall off screen.
    background: Rectangle { radius: 10; color: Theme.background; height: parent.height + 10 }

    onClosed: if (composer && !composer.finished) composer.cancel()

    component FieldRow: RowLayout {
        property alias label: caption.text
        Layout.fillWidth: true
        Layout.leftMargin: Theme.defaultPadding
        Layout.rightMargin: Theme.defaultPadding
        Layout.minimumHeight: 44
        spacing: Theme.defaultSpacing
        Label {
            id: caption
            font.pixelSize: Theme.bodySize
            color: Theme.secondary
        }
    }
    component Separator: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.defaultPadding
        implicitHeight: 1
        color: Theme.separator
    }

    contentItem: ColumnLayout {
        spacing: 0

        Item {
            Layout.fillWidth: true
            implicitHeight: 44
            ToolButton {
                objectName: "mail.cancel"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: Strings.text("MailCancel")
                font.pixelSize: Theme.bodySize
                palette.buttonText: Theme.accent
                background: Item {}
                opacity: down ? 0.4 : 1
                onClicked: {
                    if (sheet.composer) sheet.composer.cancel()
                    sheet.close()
                }
            }
            ToolButton {
                objectName: "mail.send"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: Strings.text("MailOpenInMailApp")
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                palette.buttonText: Theme.accent
                background: Item {}
                opacity: down ? 0.4 : enabled ? 1 : 0.5
                enabled: sheet.composer !== null && !sheet.composer.finished
                onClicked: {
                    sheet.composer.send()
                    sheet.close()
                }
            }
        }
        Separator { Layout.leftMargin: 0 }

        FieldRow {
            label: Strings.text("MailTo")
            Label {
                objectName: "mail.to"
                Layout.fillWidth: true
                text: sheet.composer ? sheet.composer.toRecipients.join(", ") : ""
                font.pixelSize: Theme.bodySize
                color: Theme.primary
                elide: Text.ElideRight
            }
        }
        Separator {}

        FieldRow {
            label: Strings.text("MailSubject")
            TextField {
                objectName: "mail.subject"
                Layout.fillWidth: true
                text: sheet.composer ? sheet.composer.subject : ""
                font.pixelSize: Theme.bodySize
                color: Theme.primary
                background: Item {}
                leftPadding: 0
                onTextEdited: if (sheet.composer) sheet.composer.subject = text
            }
        }
        Separator {}

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.vertical: ScrollBar {}
            TextArea.flickable: TextArea {
                objectName: "mail.body"
                text: sheet.composer ? sheet.composer.body : ""
                font.pixelSize: Theme.bodySize
                color: Theme.primary
                wrapMode: TextEdit.Wrap
                leftPadding: Theme.defaultPadding
                rightPadding: Theme.defaultPadding
                background: Item {}
                // The composer follows the user's edits; its own changes do not come back here.
                onTextChanged: if (sheet.composer && text !== sheet.composer.body) sheet.composer.body = text
            }
        }
    }
}
