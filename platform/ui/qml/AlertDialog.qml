// The platform alert for one holder of an optional alert: open while the holder holds one, showing
// its title and message as given; closing it empties the holder. The holder offers `alert` (an
// object with title, message, hasMessage and buttons, or undefined), `hasAlert`, `clearAlert()`,
// the signal `alertChanged` and, for alerts with buttons of their own, `tapButton(index)`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

Dialog {
    id: dialog
    objectName: "alert.dialog"

    property QtObject holder
    // Kept while closing, so that the texts do not vanish before the dialog has.
    property var shown
    readonly property var buttonLabels: shown && shown.buttons ? shown.buttons : []

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(300, parent ? parent.width - 40 : 300)
    modal: true
    // Outside taps do not close a platform alert.
    closePolicy: Popup.CloseOnEscape
    title: shown ? shown.title : ""
    standardButtons: buttonLabels.length > 0 ? Dialog.NoButton : Dialog.Ok
    Overlay.modal: Rectangle { color: "#66000000" }
    padding: 0
    topPadding: 0
    bottomPadding: message.visible ? 16 : 4
    contentHeight: message.visible ? message.implicitHeight : 0

    background: Rectangle {
        radius: 14
        color: "#F7F7F7"
    }

    header: Label {
        objectName: "alert.title"
        text: dialog.title
        visible: text.length > 0
        topPadding: 20
        leftPadding: 16
        rightPadding: 16
        bottomPadding: message.visible ? 4 : 12
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    // A hidden message takes no room.
    contentItem: Item {
        implicitWidth: message.implicitWidth
        implicitHeight: message.visible ? message.implicitHeight : 0

        Label {
            id: message
            objectName: "alert.message"
            width: parent.width
            visible: dialog.shown !== undefined && dialog.shown.hasMessage === true
            text: visible ? dialog.shown.message : ""
            leftPadding: 16
            rightPadding: 16
            font.pixelSize: Theme.footnoteSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    footer: DialogButtonBox {
        objectName: "alert.buttons"
        standardButtons: dialog.standardButtons
        // Buttons share the width, as on an alert.
        alignment: undefined
        spacing: 0
        padding: 0
        implicitHeight: 44
        background: Rectangle {
            color: "transparent"
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.separator
            }
        }
        delegate: Button {
            flat: true
            implicitHeight: 44
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            palette.buttonText: Theme.accent
            background: Item {}
        }
        Repeater {
            model: dialog.buttonLabels
            Button {
                objectName: "alert.button." + index
                required property int index
                required property string modelData
                text: modelData
                flat: true
                implicitHeight: 44
                font.pixelSize: Theme.bodySize
                palette.buttonText: Theme.accent
                background: Item {}
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: {
                    if (dialog.holder && dialog.holder.tapButton) dialog.holder.tapButton(index)
                    dialog.close()
                }
            }
        }
    }

    function sync() {
        if (holder && holder.hasAlert) {
            shown = holder.alert
            open()
        } else {
            close()
        }
    }

    Connections {
        target: dialog.holder
        function onAlertChanged() { dialog.sync() }
    }
    onHolderChanged: sync()
    Component.onCompleted: sync()

    onAboutToShow: Ui.willPresent(dialog, "Alert")
    onClosed: {
        Ui.didDismiss(dialog)
        shown = undefined
        if (holder && holder.hasAlert) holder.clearAlert()
    }
}
