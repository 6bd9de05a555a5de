// The chevron at the trailing end of a form row, in the tertiary label colour.
import QtQuick
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvelstrand.Platform

IconImage {
    objectName: "settings.row.chevron"
    name: Theme.symbol("chevron.right")
    color: Theme.tertiary
    sourceSize: Qt.size(16, 16)
    Layout.preferredWidth: 16
    Layout.preferredHeight: 16
    Layout.alignment: Qt.AlignVCenter
}
