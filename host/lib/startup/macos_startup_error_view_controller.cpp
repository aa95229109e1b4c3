#include "host/lib/startup/macos_startup_error_view_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qirvo::host {

namespace {

// Sizes are in logical pixels, which is what macOS points are.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, QPalette::ColorRole colour, bool wrap,
              QWidget* parent) {
  auto* l = new QLabel(text, parent);
  QFont font = l->font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  l->setFont(font);
  l->setWordWrap(wrap);
  l->setTextFormat(Qt::PlainText);
  l->setForegroundRole(colour);
  return l;
}

}  // namespace

MacOSStartupErrorViewController::MacOSStartupErrorViewController(QString errorTitle, QStringList messageLines,
                                                                 MacOSStartupDiagnostics diagnostics,
                                                                 std::optional<QString> forceStartMessage,
                                                                 std::function<void()> quit,
                                                                 std::function<void()> forceStart, QWidget* parent)
    : QWidget(parent),
      errorTitle_(std::move(errorTitle)),
      messageLines_(std::move(messageLines)),
      diagnostics_(std::move(diagnostics)),
      forceStartMessage_(std::move(forceStartMessage)),
      quit_(std::move(quit)),
      forceStart_(forceStartMessage_ ? std::move(forceStart) : std::function<void()>{}) {
  loadView();
}

void MacOSStartupErrorViewController::loadView() {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(32, 32, 32, 32);
  outer->setSpacing(14);

  auto* title = label(errorTitle_, 22, QFont::DemiBold, QPalette::WindowText, false, this);
  title->setObjectName(QStringLiteral("errorTitle"));
  outer->addWidget(title, 0, Qt::AlignLeft);

  auto* messages = new QVBoxLayout();
  messages->setSpacing(6);
  for (const auto& line : messageLines_) {
    auto* l = label(line, 14, QFont::Normal, QPalette::PlaceholderText, true, this);
    l->setObjectName(QStringLiteral("messageLine"));
    messages->addWidget(l);
  }
  outer->addLayout(messages);

  outer->addWidget(label(QStringLiteral("诊断信息"), 13, QFont::Medium, QPalette::WindowText, false, this), 0,
                   Qt::AlignLeft);

  auto* report = new QPlainTextEdit(this);
  report->setObjectName(QStringLiteral("reportBox"));
  report->setPlainText(diagnostics_.report());
  report->setReadOnly(true);
  report->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  report->setFont(mono);
  report->document()->setDocumentMargin(12);
  report->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  report->setFrameShape(QFrame::StyledPanel);
  report->setMinimumHeight(160);
  outer->addWidget(report, 1);

  if (forceStartMessage_) {
    auto* note = label(*forceStartMessage_, 13, QFont::Normal, QPalette::PlaceholderText, true, this);
    note->setObjectName(QStringLiteral("forceStartNote"));
    outer->addWidget(note);
  }

  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  auto* leading = new QHBoxLayout();
  leading->setSpacing(10);
  auto* copy = new QPushButton(QStringLiteral("复制诊断信息"), this);
  copy->setObjectName(QStringLiteral("copyButton"));
  copy->setMinimumWidth(140);
  connect(copy, &QPushButton::clicked, this, &MacOSStartupErrorViewController::copyDiagnostics);
  leading->addWidget(copy);
  if (forceStart_) {
    auto* force = new QPushButton(QStringLiteral("强制启动"), this);
    force->setObjectName(QStringLiteral("forceStartButton"));
    force->setMinimumWidth(100);
    connect(force, &QPushButton::clicked, this, &MacOSStartupErrorViewController::forceStartEngine);
    leading->addWidget(force);
  }
  row->addLayout(leading);
  row->addStretch(1);
  auto* quit = new QPushButton(QStringLiteral("退出应用"), this);
  quit->setObjectName(QStringLiteral("quitButton"));
  connect(quit, &QPushButton::clicked, this, &MacOSStartupErrorViewController::quitApplication);
  row->addWidget(quit);
  outer->addLayout(row);
}

void MacOSStartupErrorViewController::copyDiagnostics() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(diagnostics_.report());
}

void MacOSStartupErrorViewController::quitApplication() {
  if (quit_) quit_();
}

void MacOSStartupErrorViewController::forceStartEngine() {
  if (forceStart_) forceStart_();
}

}  // namespace qirvo::host
