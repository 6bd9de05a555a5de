// The document picker: the desktop's file dialog for one file of a content type, starting in the
// Videos (or Pictures) folder. A picked file of that type is copied into the inbox and the copy's
// path comes out of pickedDocuments; a cancel emits nothing.
import QtQuick
import QtQuick.Dialogs
import QtCore
import Quorvelstrand.Platform
import Quorvelstrand.Photos

Item {
    id: picker

    // "public.movie" or "public.image".
    property string contentType: "public.movie"
    readonly property alias dialog: fileDialog
    readonly property alias inbox: documentInbox

    // The paths of the inbox copies (one); it comes after `closed`, once the copy is made.
    signal pickedDocuments(var urls)
    // The dialog has gone, picked or cancelled.
    signal closed()

    function open() {
        Ui.willPresent(fileDialog, "DocumentPicker")
        fileDialog.open()
    }

    DocumentInbox {
        id: documentInbox
        onPickedDocuments: (urls) => picker.pickedDocuments(urls)
    }

    FileDialog {
        id: fileDialog
        parentWindow: picker.Window.window
        fileMode: FileDialog.OpenFile
        nameFilters: documentInbox.nameFilters(picker.contentType)
        currentFolder: StandardPaths.writableLocation(picker.contentType === "public.image"
                                                      ? StandardPaths.PicturesLocation
                                                      : StandardPaths.MoviesLocation)
        onAccepted: {
            Ui.didDismiss(fileDialog)
            documentInbox.importFile(selectedFile, picker.contentType)
            picker.closed()
        }
        onRejected: {
            Ui.didDismiss(fileDialog)
            picker.closed()
        }
    }
}
