/*
 * Stands in for the tray plugin so that a test can compare the exact order of commands sent to it.
 * Each command is a coroutine that writes one line and finishes without waiting for anything;
 * asking for the capabilities writes none and gives back a value the test can change. The callback
 * is held only weakly here: the handle returned to the listener owns it, so dropping that handle
 * ends the events.
 */
#pragma once
// A tray plugin that records what it is sent, in order ("setToolTip(QirvoVPN)"),
// keeps the last menu, and lets the test raise the tray's events.
#include <QStringList>

#include "app/shell/tray/tray_manager.h"

namespace qirvo::test {

class FakeTrayManager final : public shell::TrayManager {
 public:
  QStringList calls;
  std::vector<shell::TrayMenuItem> menu;
  shell::TrayCapabilities answer{.available = true, .showsTitle = true};

  QCoro::Task<shell::TrayCapabilities> capabilities() override { co_return answer; }
  // push_back returns void, so it can be the operand of co_return in a task without a value.
  QCoro::Task<void> destroy() override { co_return calls.push_back(QStringLiteral("destroy")); }
  QCoro::Task<void> setIcon(QByteArray png, shell::TrayIconOptions o) override {
    co_return calls.push_back(QStringLiteral("setIcon(%1 bytes, template %2, size %3)")
                                  .arg(png.size())
                                  .arg(o.isTemplate)
                                  .arg(o.size));
  }
  QCoro::Task<void> setToolTip(QString text) override {
    co_return calls.push_back(QStringLiteral("setToolTip(%1)").arg(text));
  }
  QCoro::Task<void> setTitle(QString title) override {
    co_return calls.push_back(QStringLiteral("setTitle(%1)").arg(title));
  }
  QCoro::Task<void> setContextMenu(std::vector<shell::TrayMenuItem> items) override {
    menu = std::move(items);
    co_return calls.push_back(QStringLiteral("setContextMenu"));
  }
  QCoro::Task<void> popUpContextMenu(bool front) override {
    co_return calls.push_back(QStringLiteral("popUpContextMenu(%1)").arg(front));
  }
  shell::TrayListening listen(std::function<void(const shell::TrayEvent&)> onEvent) override {
    auto handle = std::make_shared<std::function<void(const shell::TrayEvent&)>>(std::move(onEvent));
    listener = handle;
    return handle;
  }
  // False once nobody listens.
  bool raise(shell::TrayEvent event) {
    // The locked pointer keeps the callback alive while it runs, even if the handle is dropped
    // meanwhile.
    auto l = listener.lock();
    if (l) (*l)(event);
    return static_cast<bool>(l);
  }

  std::weak_ptr<std::function<void(const shell::TrayEvent&)>> listener;
};

}  // namespace qirvo::test
