#include "app/ui/files/file_picker.h"

#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

#include <stdexcept>

#include "app/platform/durable_file.h"
#include "app/state/async/completer.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/navigator_key.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::ui {

namespace detail {

// Hands the dialog's one answer to the waiting save; a QML signal has no
// member pointer to connect a lambda to.
class PickedRelay : public QObject {
  Q_OBJECT
 public:
  PickedRelay(async::Completer<QString> chosen, QObject* parent) : QObject(parent), chosen_(std::move(chosen)) {}
  ~PickedRelay() override { chosen_.complete(QString()); }  // a dialog gone without an answer: cancelled
 public slots:
  void take(const QString& url) { chosen_.complete(url); }

 private:
  async::Completer<QString> chosen_;
};

}  // namespace detail

void writePickedFile(const QString& path, const QByteArray& bytes) {
  // A failed write leaves the chosen file as it was: never half an export.
  platform::AtomicWriteOptions options;
  options.mode = 0644;
  platform::writeFileAtomically(std::filesystem::path(path.toStdString()),
                                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), options);
}

namespace {

// Shows one of the file dialogs on the navigator's window and gives the chosen
// file's local path, or none when cancelled. `what` names it in the errors.
QCoro::Task<std::optional<QString>> runFileDialog(Navigator* navigator, const char* url, QVariantMap properties,
                                                  const char* what) {
  QQmlEngine* engine = navigator ? qmlEngine(navigator) : nullptr;
  if (!engine) throw std::runtime_error(std::string("No window to show the ") + what + " dialog on");

  QQmlComponent component(engine, QUrl(QString::fromLatin1(url)));
  QPointer<QObject> dialog = component.createWithInitialProperties(properties, qmlContext(navigator));
  if (!dialog) throw std::runtime_error(component.errorString().toStdString());
  dialog->setParent(navigator);

  // The dialog answers once: with the chosen file's URL, or an empty one.
  async::Completer<QString> chosen;
  QObject::connect(dialog, SIGNAL(finished(QString)), new detail::PickedRelay(chosen, dialog), SLOT(take(QString)));
  QMetaObject::invokeMethod(dialog, "open");
  auto answer = chosen.future();
  const QString chosenUrl = co_await std::move(answer);
  if (dialog) dialog->deleteLater();
  if (chosenUrl.isEmpty()) co_return std::nullopt;
  co_return QUrl(chosenUrl).toLocalFile();
}

QUrl directoryUrl(const QString& directory) {
  return directory.isEmpty() ? QUrl() : QUrl::fromLocalFile(directory);
}

}  // namespace

QCoro::Task<std::optional<QString>> DialogFilePicker::saveFile(SaveFileRequest request) {
  Navigator* navigator = key_ ? navigatorOf(*key_) : nullptr;
  auto run = runFileDialog(navigator, kSaveDialogUrl,
                           {{QStringLiteral("title"), request.title},
                            {QStringLiteral("suggestedName"), request.suggestedName},
                            {QStringLiteral("initialDirectory"), directoryUrl(request.initialDirectory)}},
                           "save");
  const std::optional<QString> path = co_await std::move(run);
  if (!path) co_return std::nullopt;
  writePickedFile(*path, request.bytes);
  co_return *path;
}

QCoro::Task<std::optional<PickedFile>> DialogFilePicker::openFile(OpenFileRequest request) {
  Navigator* navigator = key_ ? navigatorOf(*key_) : nullptr;
  auto run = runFileDialog(navigator, kOpenDialogUrl,
                           {{QStringLiteral("title"), request.title},
                            {QStringLiteral("initialDirectory"), directoryUrl(request.initialDirectory)}},
                           "open");
  const std::optional<QString> path = co_await std::move(run);
  if (!path) co_return std::nullopt;
  co_return readPickedFile(*path);
}

PickedFile readPickedFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(("Cannot read " + path + ": " + file.errorString()).toStdString());
  return {path, file.readAll()};
}

const state::Provider<std::shared_ptr<FilePicker>> filePickerProvider{
    "filePickerProvider",
    [](state::Ref& ref) -> std::shared_ptr<FilePicker> {
      return std::make_shared<DialogFilePicker>(ref.watch(navigatorKeyProvider));
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::ui

#include "file_picker.moc"
