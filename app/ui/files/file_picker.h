// The platform's file dialogs: the file-picker service the export actions save
// through. The app's own picker shows the toolkit's file dialog (SaveFileDialog
// in Qirvo.Ui) on the navigator's window; tests give a fake.
//
//   auto picker = container.read(ui::filePickerProvider);
//   std::optional<QString> path = co_await picker->saveFile({.suggestedName = "a.json", .bytes = bytes});
//   std::optional<PickedFile> file = co_await picker->openFile({.initialDirectory = downloads});
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include "app/state/provider/provider.h"

namespace qirvo::ui {

class NavigatorKey;

struct SaveFileRequest {
  QString title;             // the dialog's title; empty: the platform's own
  QString suggestedName;     // the file name offered
  QString initialDirectory;  // empty: the platform's choice
  QByteArray bytes;          // written to the chosen path
};

struct OpenFileRequest {
  QString title;             // the dialog's title; empty: the platform's own
  QString initialDirectory;  // empty: the platform's choice
};

// A file the user picked, with what it held when it was read.
struct PickedFile {
  QString path;
  QByteArray content;
};

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Asks for one file of any type and reads it; none when the user cancelled.
  // A file that cannot be read throws.
  virtual QCoro::Task<std::optional<PickedFile>> openFile(OpenFileRequest request) {
    (void)request;
    throw std::logic_error("This file picker opens no files");
  }
  // Asks for a path and writes the bytes there, replacing the file at once or
  // not at all; the chosen path, or none when the user cancelled. A failed
  // write throws (platform::FileError).
  virtual QCoro::Task<std::optional<QString>> saveFile(SaveFileRequest request) = 0;
};

// The toolkit's file dialog, made in the engine of the navigator that holds the key.
class DialogFilePicker final : public FilePicker {
 public:
  explicit DialogFilePicker(std::shared_ptr<NavigatorKey> key) : key_(std::move(key)) {}
  QCoro::Task<std::optional<QString>> saveFile(SaveFileRequest request) override;
  QCoro::Task<std::optional<PickedFile>> openFile(OpenFileRequest request) override;

  // The dialogs' components.
  static constexpr const char* kSaveDialogUrl = "qrc:/Qirvo/Ui/qml/SaveFileDialog.qml";
  static constexpr const char* kOpenDialogUrl = "qrc:/Qirvo/Ui/qml/OpenFileDialog.qml";

 private:
  std::shared_ptr<NavigatorKey> key_;
};

// Reads the whole file; throws when it cannot be read.
PickedFile readPickedFile(const QString& path);

// Writes the bytes to path as one atomic replacement; throws platform::FileError.
void writePickedFile(const QString& path, const QByteArray& bytes);

// The picker over the root navigator; kept for the life of the container.
extern const state::Provider<std::shared_ptr<FilePicker>> filePickerProvider;

}  // namespace qirvo::ui
