// What the frames around pages read from the shell: whether the view is
// mobile, whether the app is busy, and how far the window's own title bar
// pushes the body down; and the title bar's window actions.
//
//   ShellFrame { id: frame }      // QML: frame.mobile, frame.loading, frame.titleBarInset
#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

#include "app/state/provider/provider.h"

namespace qirvo::ui {

// The window the title bar moves and maximises; the host binds its window.
class TitleBarWindow {
 public:
  virtual ~TitleBarWindow() = default;
  virtual bool isMaximized() const = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // A drag that started on the title bar moves the window.
  virtual void startDrag() = 0;
};

// None without a window.
extern const state::Provider<std::shared_ptr<TitleBarWindow>> titleBarWindowProvider;

// Unmaximises a maximised window, else maximises it; the answer is the new state.
bool toggleMaximize(TitleBarWindow& window);

class ShellFrame : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool mobile READ mobile NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(double titleBarInset READ titleBarInset NOTIFY changed)

 public:
  explicit ShellFrame(QObject* parent = nullptr);
  void classBegin() override {}
  void componentComplete() override;
  void attach(state::ProviderContainer& container);

  bool mobile() const { return mobile_; }
  bool loading() const { return loading_; }
  double titleBarInset() const;

  Q_INVOKABLE void startWindowDrag();
  Q_INVOKABLE void toggleWindowMaximized();

 signals:
  void changed();

 private:
  state::ProviderContainer* container_ = nullptr;
  std::vector<state::ProviderSubscription> subscriptions_;
  bool mobile_ = false;
  bool loading_ = false;
  std::int64_t version_ = 0;
};

}  // namespace qirvo::ui
