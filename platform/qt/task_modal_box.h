// The modal message box of the setup programs: no owner window, topmost, application-modal,
// titled with the caption of the window it belongs to. It is shown and closed before the call
// returns, so the caller goes on only after the user has read it.
//
// Tests replace the showing with a hook (BoxRecorder below): the hook receives the box that
// would have been shown and returns at once, as if the user had pressed OK.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

namespace platform {

struct TaskModalBox {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
};

using TaskModalBoxHook = std::function<void(const TaskModalBox&)>;

// Shows the box (or hands it to the hook when one is set). GUI thread only.
void ShowTaskModalBox(QMessageBox::Icon icon, const QString& title, const QString& text);

// Sets the hook (empty: boxes are shown again); returns the previous one.
TaskModalBoxHook SetTaskModalBoxHook(TaskModalBoxHook hook);

// Records every box while it lives and answers it at once; restores the previous hook.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;
  const std::vector<TaskModalBox>& boxes() const { return boxes_; }
  void clear() { boxes_.clear(); }

 private:
  std::vector<TaskModalBox> boxes_;
  TaskModalBoxHook previous_;
};

}  // namespace platform
