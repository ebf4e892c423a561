/*
 * Shows a topmost modal message box with an OK button, or hands its content to a hook held in one
 * function-local static, which a recorder sets while it lives.
 */
#include "platform/qt/task_modal_box.h"

#include <utility>

#include "platform/qt/message_box.h"

namespace platform {

namespace {
TaskModalBoxHook& Hook() {
  static TaskModalBoxHook hook;
  return hook;
}
}  // namespace

void ShowTaskModalBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
  if (Hook()) {
    Hook()(TaskModalBox{icon, title, text});
    return;
  }
  QMessageBox box(icon, title, text, QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);  // before the flag, which it would reset
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  RunModal(box);
}

TaskModalBoxHook SetTaskModalBoxHook(TaskModalBoxHook hook) {
  return std::exchange(Hook(), std::move(hook));
}

BoxRecorder::BoxRecorder() {
  // The lambda holds this, so the recorder must stay at its address while hooked.
  previous_ = SetTaskModalBoxHook([this](const TaskModalBox& box) { boxes_.push_back(box); });
}

BoxRecorder::~BoxRecorder() {
  SetTaskModalBoxHook(std::move(previous_));
}

}  // namespace platform
