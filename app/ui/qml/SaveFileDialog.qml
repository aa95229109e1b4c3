import QtQuick
import QtQuick.Dialogs

// The save dialog of the file-picker service: `finished` carries the chosen
// file's URL, or "" when the user cancelled.
FileDialog {
    id: dialog

    property string suggestedName
    property url initialDirectory
    signal finished(string url)

    objectName: "saveFileDialog"
    fileMode: FileDialog.SaveFile
    currentFolder: initialDirectory
    selectedFile: String(initialDirectory) === "" ? suggestedName
                                                     : initialDirectory + "/" + encodeURIComponent(suggestedName)
    onAccepted: dialog.finished(String(dialog.selectedFile))
    onRejected: dialog.finished("")
}
