// The header, the intensity slider and the row of filter cells; reads and writes the view model.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform
import Quorvelstrand.Views

ColumnLayout {
    id: section
    required property EditScreen screen
    readonly property var vm: screen.vm
    spacing: 0

    SectionHeader { key: "filter"; Layout.fillWidth: true }

    Slider {
        objectName: "edit.intensity"
        Layout.fillWidth: true
        Layout.leftMargin: Theme.defaultPadding
        Layout.rightMargin: Theme.defaultPadding
        from: 0.01
        to: 1.0
        stepSize: 0
        value: section.vm.filterIntensity
        onMoved: section.vm.filterIntensity = value
    }

    ListView {
        id: row
        objectName: "edit.filterRow"
        Layout.fillWidth: true
        Layout.preferredHeight: 68
        Layout.topMargin: 2
        orientation: ListView.Horizontal
        spacing: 1
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The grid's spacing does not reach the ends: 12 points of spacer plus 1 of spacing.
        header: Item { width: 13; height: 68 }
        footer: Item { width: 13; height: 68 }
        model: section.screen.offeredFilters
        delegate: FilterCell {
            required property int modelData
            objectName: "edit.filterCell." + modelData
            text: section.screen.filterName(modelData)
            // Re-read when the previews change (a rebuild of the screen).
            previewSource: section.screen.previewRevision >= 0 ? section.screen.previewSource(modelData) : ""
            selected: section.vm.selectedFilterType === modelData
            onClicked: section.vm.selectedFilterType = modelData
        }
        WheelHandler {
            orientation: Qt.Vertical
            onWheel: (event) => {
                row.contentX = Math.max(row.originX, Math.min(row.contentX - event.angleDelta.y,
                                        row.originX + row.contentWidth - row.width))
            }
        }
    }
}
