#include "platform/qt/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLayout>
#include <QScreen>
#include <algorithm>
#include <utility>

#include "platform/qt/screen_fit.h"

namespace platform {
namespace {

// Room beside the title in a title bar: the window's icon, three buttons and their spacing.
constexpr int kTitleBarAllowance = 120;

MessageBoxHandler& BoxHandler() {
  static MessageBoxHandler handler;
  return handler;
}

ModalDialogHandler& DialogHandler() {
  static ModalDialogHandler handler;
  return handler;
}

}  // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
  return ShowMessage(parent, icon, title, text, buttons, QString());
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        const QString& name) {
  if (BoxHandler()) return BoxHandler()(MessageBoxRequest{icon, title, text, buttons});
  QMessageBox box(icon, title, text, buttons, parent);
  if (!name.isEmpty()) box.setObjectName(name);
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  return static_cast<QMessageBox::StandardButton>(RunModal(box));
}

void CloseMessages(QWidget* parent, const QString& name) {
  if (parent == nullptr || name.isEmpty()) return;
  for (QMessageBox* box : parent->findChildren<QMessageBox*>(name, Qt::FindDirectChildrenOnly))
    if (box->isVisible()) box->reject();
}

int RunModal(QDialog& dialog) {
  FitToTitle(dialog);
  if (DialogHandler()) return DialogHandler()(dialog);
  return dialog.exec();
}

int TitleWidth(const QString& title) {
  // The window manager's own font is out of sight: the title-bar font Qt would use, bold, is at
  // least as wide as a desktop's small bold title font.
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) + kTitleBarAllowance;
}

void FitToTitle(QWidget& window) {
  const QString title = window.windowTitle();
  if (title.isEmpty()) return;
  int wanted = TitleWidth(title);
  const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr)
    wanted = std::min(wanted, screen->availableGeometry().width() - kFrameAllowanceWidth);
  if (auto* box = qobject_cast<QMessageBox*>(&window)) {
    // The box sets its own fixed size from its layout's minimum width whenever it lays itself out;
    // its button row spans the layout, so its minimum carries the title's width into that.
    if (auto* row = box->findChild<QDialogButtonBox*>()) {
      const QMargins margins = box->contentsMargins() + box->layout()->contentsMargins();
      row->setMinimumWidth(std::max(row->minimumWidth(), wanted - margins.left() - margins.right()));
    }
    return;
  }
  if (window.minimumWidth() >= wanted) return;
  if (window.maximumWidth() < wanted) window.setMaximumWidth(wanted);
  window.setMinimumWidth(wanted);
  if (window.width() < wanted) window.resize(wanted, window.height());
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(BoxHandler(), std::move(handler));
}

ModalDialogHandler SetModalDialogHandler(ModalDialogHandler handler) {
  return std::exchange(DialogHandler(), std::move(handler));
}

}  // namespace platform
