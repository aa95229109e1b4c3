import QtQuick
import QtQuick.Dialogs

// The open dialog of the file-picker service: one existing file of any type;
// `finished` carries its URL, or "" when the user cancelled.
FileDialog {
    id: dialog

    property url initialDirectory
    signal finished(string url)

    objectName: "openFileDialog"
    fileMode: FileDialog.OpenFile
    currentFolder: initialDirectory
    onAccepted: dialog.finished(String(dialog.selectedFile))
    onRejected: dialog.finished("")
}
