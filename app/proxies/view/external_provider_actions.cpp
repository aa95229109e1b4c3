/*
 * Carries out the actions on external providers: syncing one, uploading a file into one, and
 * syncing them all. The work runs inside an async guard and talks to the core through an adapter
 * that reports errors as text; a non-empty text means failure. Changed records are published to
 * the runtime state, and the proxy groups are refreshed afterwards. The helpers format ages,
 * confine a provider's file to the core's directory and reject content that is not UTF-8.
 */
#include "app/proxies/view/external_provider_actions.h"

#include <QStringDecoder>

#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/core/controller/core_controller.h"
#include "app/l10n/message_lookup.h"
#include "app/platform/durable_file.h"
#include "app/proxies/proxies_providers.h"
#include "app/proxies/service/proxies_service.h"
#include "app/screens/connections/export_actions.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/startup/app_path.h"
#include "app/state/actions/async_guard.h"
#include "app/state/async/when_all.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/files/file_picker.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::proxies {

namespace {

// Adapts the controller and the proxies service, either of which may be null. Without a
// controller, update and sideLoad return an error text and read returns no record; without a
// service, the group refresh does nothing.
class ContainerProviderCore final : public ProviderCore {
 public:
  explicit ContainerProviderCore(state::Ref& ref)
      : controller_(ref.read(proxiesCoreControllerProvider)),
        service_(ref.read(proxiesServiceProvider)),
        paths_(ref.read(shell::appPathProvider)) {}
  QCoro::Task<QString> update(QString name) override {
    if (!controller_) co_return QStringLiteral("The core is not running");
    auto call = controller_->updateExternalProvider(std::move(name));
    co_return co_await std::move(call);
  }
  QCoro::Task<QString> sideLoad(QString name, QString content) override {
    if (!controller_) co_return QStringLiteral("The core is not running");
    auto call = controller_->sideLoadExternalProvider(std::move(name), std::move(content));
    co_return co_await std::move(call);
  }
  QCoro::Task<std::optional<ExternalProvider>> read(QString name) override {
    if (!controller_) co_return std::nullopt;
    auto call = controller_->getExternalProvider(std::move(name));
    co_return co_await std::move(call);
  }
  QCoro::Task<> updateGroups() override {
    if (!service_) co_return;
    // The overload without an argument does not rethrow, so a failed group refresh is logged by
    // the service but does not fail the action that asked for it.
    auto call = service_->updateGroups();
    co_await std::move(call);
  }
  QString homeDir() const override { return paths_ ? paths_->homeDir() : QString(); }

 private:
  // Not owned, unlike the two shared pointers below; the controller has to outlive this adapter.
  core::CoreController* controller_;
  std::shared_ptr<ProxiesService> service_;
  std::shared_ptr<shell::AppPath> paths_;
};

QString text(const char* english, const char* key) {
  return l10n::lookupMessage(QString::fromUtf8(english), QString::fromLatin1(key));
}

// Works on a copy, so callers can derive both the updating and the idle record from the same
// provider.
ExternalProvider marked(ExternalProvider p, bool updating) {
  p.isUpdating = updating;
  return p;
}

}  // namespace

const state::Provider<std::shared_ptr<ProviderCore>> providerCoreProvider{
    "providerCoreProvider",
    [](state::Ref& ref) -> std::shared_ptr<ProviderCore> { return std::make_shared<ContainerProviderCore>(ref); }};

// Picks the largest unit that fits and rounds down, with months of 30 days and years of 365. An
// age of 400 days gives 1 year, 364 days give 12 months and 90 seconds give 1 minute. Less than a
// minute, or a time later than now, falls through to "Just".
QString formatUpdatedAgo(const QDateTime& time, const QDateTime& now) {
  const qint64 seconds = time.secsTo(now);
  const qint64 days = seconds / 86400;
  const qint64 hours = seconds / 3600;
  const qint64 minutes = seconds / 60;
  auto ago = [](qint64 n, const QString& unit) {
    return QString::number(n) + QLatin1Char(' ') + unit + text(" Ago", "ago");
  };
  if (days >= 365) return ago(days / 365, text("Years", "years"));
  if (days >= 30) return ago(days / 30, text("Months", "months"));
  if (days >= 1) return ago(days, text("Days", "days"));
  if (hours >= 1) return ago(hours, text("Hours", "hours"));
  if (minutes >= 1) return ago(minutes, text("Minutes", "minutes"));
  return text("Just", "just");
}

// Returns the resolved path only if it lies below the home directory. With a home of /h/core and
// no links, "providers/a.yaml" becomes /h/core/providers/a.yaml, while "../x" resolves to /h/x and
// is refused. The file itself need not exist yet.
std::optional<std::filesystem::path> providerFileInside(const QString& homeDir, const std::string& path) {
  namespace fs = std::filesystem;
  if (homeDir.isEmpty() || path.empty()) return std::nullopt;
  std::error_code ec;
  // The home directory must exist. Its links are resolved as the target's are, otherwise a home
  // reached through a link would not match the files inside it.
  const fs::path home = fs::canonical(fs::path(homeDir.toStdString()), ec);
  if (ec) return std::nullopt;
  fs::path target = fs::path(path);
  // An absolute path is kept as given and has to pass the same check below.
  if (target.is_relative()) target = home / target;
  // Resolves every existing part, links included; the rest is normalised.
  const fs::path resolved = fs::weakly_canonical(target, ec);
  if (ec) return std::nullopt;
  // The comparison goes by path components, not by characters: /h/core2/a seen from /h/core is
  // "../core2/a" and is refused despite the shared prefix. A result of "." is the home directory
  // itself, which is no file.
  const fs::path relative = resolved.lexically_relative(home);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return resolved;
}

std::optional<QString> decodeUtf8Strictly(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end of the input an error, instead of keeping it for
  // a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Decoding happens in this conversion to QString, so the error flag means something only after
  // it.
  QString out = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return out;
}

// Marks an HTTP provider as updating, lets the core update it, publishes the record the core then
// returns and refreshes the groups. Other vehicle types are left alone.
QCoro::Task<> ExternalProviderActions::sync(ExternalProvider provider) {
  if (provider.vehicleType != "HTTP") co_return;
  auto runtime = container_.readNotifier(state::runtimeAppStateProvider);
  auto core = container_.read(providerCoreProvider);
  // The record to restore on failure has its mark cleared, so a failed sync cannot leave the
  // provider shown as updating.
  const ExternalProvider before = marked(provider, false);
  const QString name = QString::fromStdString(provider.name);
  // Every task is made before it is awaited: GCC 12 destroys temporaries of a
  // co_await expression twice.
  auto guarded = ui::guardAsync(
      container_.read(ui::asyncGuardProvider),
      [runtime, core, provider, name]() -> QCoro::Task<> {
        runtime->updateProvider(marked(provider, true));
        auto update = core->update(name);
        const QString error = co_await std::move(update);
        // Throwing turns the core's text into a failure of the guard and skips the read; the old
        // record is then restored after the guard returns.
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
        auto read = core->read(name);
        const std::optional<ExternalProvider> fresh = co_await std::move(read);
        // No record back: the mark goes, the rest stays as it was.
        runtime->updateProvider(fresh ? fresh : std::optional<ExternalProvider>(marked(provider, false)));
        auto groups = core->updateGroups();
        co_await std::move(groups);
      },
      ui::GuardOptions{.label = text("Sync", "sync"), .asMessage = false});
  const auto result = co_await std::move(guarded);
  if (!result.isSuccess()) runtime->updateProvider(before);
}

// Lets the user pick a file, writes it to the provider's path and loads the same content into the
// core. The checks on text and path come before the write, so a refused file leaves the disk
// untouched.
QCoro::Task<> ExternalProviderActions::upload(ExternalProvider provider) {
  auto runtime = container_.readNotifier(state::runtimeAppStateProvider);
  auto core = container_.read(providerCoreProvider);
  auto picker = container_.read(ui::filePickerProvider);
  // Captured by address so that the closure does not need this; the container has to live until
  // the action ends.
  state::ProviderContainer* container = &container_;
  const QString name = QString::fromStdString(provider.name);
  auto guarded = ui::guardAsync(
      container_.read(ui::asyncGuardProvider),
      [runtime, core, picker, container, provider, name]() -> QCoro::Task<> {
        QString folder;
        try {
          auto downloads = screens::downloadsDirectoryPath(container->read(screens::exportDirectoryServiceProvider));
          folder = co_await std::move(downloads);
        } catch (const std::exception&) {
          folder.clear();  // the dialog opens where the platform likes
        }
        auto open = picker->openFile(ui::OpenFileRequest{.title = QString(), .initialDirectory = folder});
        const std::optional<ui::PickedFile> picked = co_await std::move(open);
        // A cancelled dialog, an empty file or a provider without a path ends the work without an
        // error, so nothing is written or loaded.
        if (!picked || picked->content.isEmpty() || !provider.path || provider.path->empty()) co_return;
        // Decoded before anything is written: a file that is not text never
        // replaces the provider's content.
        const std::optional<QString> content = decodeUtf8Strictly(picked->content);
        if (!content) throw std::runtime_error("The file is not UTF-8 text");
        const std::optional<std::filesystem::path> target = providerFileInside(core->homeDir(), *provider.path);
        if (!target) throw std::runtime_error("The provider's path leads outside the core's directory");
        // The path check accepts parts that do not exist yet, so the directories may still have to
        // be made.
        std::filesystem::create_directories(target->parent_path());
        platform::AtomicWriteOptions options;
        options.mode = 0644;
        // The picked bytes are written as they are, while the core gets the decoded text. The
        // explicit size keeps a zero byte from ending the content early.
        platform::writeFileAtomically(*target,
                                      std::string_view(picked->content.constData(),
                                                       static_cast<std::size_t>(picked->content.size())),
                                      options);
        auto sideLoad = core->sideLoad(name, *content);
        const QString error = co_await std::move(sideLoad);
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
        auto read = core->read(name);
        const std::optional<ExternalProvider> fresh = co_await std::move(read);
        // The upload never set the updating mark, so there is none to clear when no record comes
        // back.
        runtime->updateProvider(fresh);
      },
      ui::GuardOptions{.label = text("Upload", "upload"), .asMessage = false});
  const auto result = co_await std::move(guarded);
  if (!result.isSuccess()) co_return;
  // Runs outside the guard and only after it succeeded, so a failed upload does not refresh the
  // groups.
  auto groups = core->updateGroups();
  co_await std::move(groups);
}

// Syncs the listed providers in batches. Error texts from the core are collected and shown
// together at the end, whereas an exception fails the whole run.
QCoro::Task<> ExternalProviderActions::syncAll() {
  auto runtime = container_.readNotifier(state::runtimeAppStateProvider);
  auto core = container_.read(providerCoreProvider);
  // Shared between the closures that fill it and the dialog code after the guard.
  auto errors = std::make_shared<QStringList>();
  // A copy of the list, so the records published during the run do not disturb the loop over it.
  const List<ExternalProvider> providers = container_.read(state::runtimeAppStateProvider).providers;
  auto guarded = ui::guardAsync(
      container_.read(ui::asyncGuardProvider),
      [runtime, core, errors, providers]() -> QCoro::Task<> {
        // The captures live in this lambda object and not in the frames of the coroutines it
        // makes, so it has to stay in scope until their batch has been awaited.
        auto one = [runtime, core, errors](ExternalProvider p) -> QCoro::Task<> {
          const QString name = QString::fromStdString(p.name);
          try {
            runtime->updateProvider(marked(p, true));
            auto update = core->update(name);
            const QString error = co_await std::move(update);
            // An error text is noted without throwing, so the record is still read back and its
            // mark replaced, and the other providers go on.
            if (!error.isEmpty()) errors->push_back(name + QStringLiteral(": ") + error + QStringLiteral(" \n"));
            auto read = core->read(name);
            const std::optional<ExternalProvider> fresh = co_await std::move(read);
            runtime->updateProvider(fresh ? fresh : std::optional<ExternalProvider>(marked(p, false)));
          } catch (...) {
            // The mark is cleared before the exception moves on, because nothing later restores
            // this record.
            runtime->updateProvider(marked(p, false));
            throw;
          }
        };
        // A batch is awaited before the next one starts, which limits how many updates run at
        // once. With a batch size of 3, seven providers would run as 3, 3 and 1; the min keeps the
        // last batch inside the list.
        for (std::size_t start = 0; start < providers.size(); start += kSyncBatchSize) {
          std::vector<QCoro::Task<>> batch;
          for (std::size_t i = start; i < std::min(providers.size(), start + kSyncBatchSize); ++i)
            batch.push_back(one(providers[i]));
          auto all = async::whenAll(std::move(batch));
          co_await std::move(all);
        }
        // The groups are refreshed once after the last batch, not once per provider.
        auto groups = core->updateGroups();
        co_await std::move(groups);
      },
      ui::GuardOptions{.label = text("Sync", "sync"), .asMessage = false});
  const auto result = co_await std::move(guarded);
  // The collected texts are shown only if the guard succeeded; after an exception the dialog is
  // skipped.
  if (result.isSuccess() && !errors->isEmpty()) {
    auto dialogs = container_.read(ui::dialogPresenterProvider);
    auto confirm = dialogs->confirm(errors->join(QString()), text("tip", "tip"));
    co_await std::move(confirm);
  }
}

}  // namespace qirvo::proxies
