import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    width: 430
    height: 860
    visible: true
    title: "Quorvelstrand"
}
