// Wraps the screens and draws the coordinator's presented overlay over the whole window, popups
// included. The overlay takes no touches: what lies beneath stays usable.
import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Quorvelstrand.Platform
import Quorvelstrand.Hud

Item {
    id: presenter

    property HudCoordinator coordinator: HudCoordinator {}
    readonly property HudOverlay overlay: coordinator ? coordinator.presented : null
    default property alias content: contentArea.data

    Item {
        id: contentArea
        anchors.fill: parent
    }

    Item {
        id: layer
        objectName: "hud.layer"
        parent: presenter.Overlay.overlay ? presenter.Overlay.overlay : presenter
        anchors.fill: parent
        z: 10000
        visible: presenter.overlay !== null

        Rectangle {
            id: card
            objectName: "hud.card"
            anchors.centerIn: parent
            width: Math.max(120, Math.min(label.implicitWidth + 32, 240))
            height: Math.max(120, column.implicitHeight + 32)
            radius: 10
            color: "#E6000000"

            Column {
                id: column
                anchors.centerIn: parent
                width: card.width - 32
                spacing: 12

                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 44
                    height: 44

                    Item {
                        id: pie
                        objectName: "hud.pie"
                        anchors.fill: parent
                        visible: presenter.overlay !== null
                                 && presenter.overlay.indicator === HudOverlay.Pie
                        readonly property real progress: presenter.overlay ? presenter.overlay.progress : 0
                        readonly property real centre: width / 2

                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: "transparent"
                            border.width: 2
                            border.color: "white"
                        }
                        Shape {
                            anchors.fill: parent
                            ShapePath {
                                fillColor: "white"
                                strokeColor: "transparent"
                                startX: pie.centre
                                startY: pie.centre
                                PathAngleArc {
                                    centerX: pie.centre
                                    centerY: pie.centre
                                    radiusX: pie.centre - 4
                                    radiusY: pie.centre - 4
                                    startAngle: -90
                                    sweepAngle: 360 * pie.progress
                                }
                                PathLine { x: pie.centre; y: pie.centre }
                            }
                        }
                    }

                    BusyIndicator {
                        objectName: "hud.activity"
                        anchors.fill: parent
                        visible: presenter.overlay !== null && !pie.visible
                        running: visible
                        palette.dark: "white"
                    }
                }

                Label {
                    id: label
                    objectName: "hud.text"
                    width: parent.width
                    visible: text.length > 0
                    text: presenter.overlay ? presenter.overlay.text : ""
                    color: "white"
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
