#pragma once
// The web login page's C++ end in the view: builds the page state over the
// page's own web view when the page is created, and disposes of it (the web
// view, its page and its profile, in that order) when the page goes.
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "app/account/qml/web_engine_login_runtime.h"
#include "app/account/view/web_login_page.h"
#include "app/account/view/web_login_tv_keys.h"

namespace qirvo::account {

struct WebLoginPageStateForeign {
  Q_GADGET
  QML_FOREIGN(qirvo::account::WebLoginPageState)
  QML_NAMED_ELEMENT(WebLoginPageState)
  QML_UNCREATABLE("made by the web login page")
};

class WebLoginPageHost : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* glue READ glue WRITE setGlue NOTIFY glueChanged)
  Q_PROPERTY(qirvo::account::WebLoginPageState* page READ page NOTIFY pageChanged)

 public:
  explicit WebLoginPageHost(QQuickItem* parent = nullptr);
  ~WebLoginPageHost() override;

  QQuickItem* glue() const { return glue_; }
  void setGlue(QQuickItem* glue);
  WebLoginPageState* page() const { return page_.get(); }
  // The render process of the page's web view; 0 without one.
  Q_INVOKABLE qint64 renderProcessPid() const;
  // The remote's keys while the page lives (TV layout only).
  WebLoginTvKeyHandler* tvKeys() const { return tvKeys_.get(); }

 signals:
  void glueChanged();
  void pageChanged();

 protected:
  void componentComplete() override;
  // The app-wide key filter of the TV layout: each key once, as its window gets it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool touchWebView(QPointF at, bool press);

  QPointer<QQuickItem> glue_;
  QPointer<WebEngineLoginRuntime> runtime_;
  std::unique_ptr<WebLoginPageState> page_;
  std::unique_ptr<WebLoginTvKeyHandler> tvKeys_;
};

}  // namespace qirvo::account
