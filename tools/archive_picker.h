// Driving the archive browser as a user does, for the tests, the stall scenario, the pictures and
// the benchmarks: the browser lists on its runner (archive/ui/archive_service.h), so a step that
// reads the list first lets the GUI thread's event loop turn until the browser's requests are
// back. Header-only; no test framework.
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_service.h"
#include "archive/ui/history_dialogs.h"

namespace pickersteps {

// How the waits below turn the GUI thread: its event loop (the default), or only the events
// posted to it (the results of the runners), for a test that must see no other event meanwhile
// (the window system's activation of the picker, a timer's tick). PostedEventsOnly holds that
// mode while it lives.
inline bool& PostedOnly() {
  static bool only = false;
  return only;
}
class PostedEventsOnly {
 public:
  PostedEventsOnly() : previous_(std::exchange(PostedOnly(), true)) {}
  ~PostedEventsOnly() { PostedOnly() = previous_; }
  PostedEventsOnly(const PostedEventsOnly&) = delete;
  PostedEventsOnly& operator=(const PostedEventsOnly&) = delete;

 private:
  bool previous_;
};

// Turns the GUI thread until done() holds (true) or limit has passed (false).
inline bool TurnUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (PostedOnly()) {
      QCoreApplication::sendPostedEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Until the browser's requests are back (its list filled, its deletions and renames done).
inline bool Idle(TRArchiveService& frame,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  return TurnUntil([&frame] { return !frame.Busy(); }, limit);
}

// Until a history dialog shows its history (its OK acts from then on).
inline bool HistoryShown(TDHistoryDialog& dialog,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  return TurnUntil([&dialog] { return dialog.HistoryLoaded(); }, limit);
}

// The picker shown and listed (every day of its archive when fullList), the first row chosen
// (or the first whose name contains `named`), beforeOk called, then OK: the picker's result
// (Rejected when nothing was listed or the list did not come back within limit).
inline int PickFirst(TFArchiveFileSelection& picker, bool fullList = true, const std::string& named = {},
                     const std::function<void()>& beforeOk = {},
                     std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  picker.show();
  TRArchiveService* service = picker.RArchiveService1;
  if (!TurnUntil([&] { return !service->Busy() && service->ListView1->isEnabled(); }, limit))
    return QDialog::Rejected;
  if (fullList && !service->CBNoFilter->isChecked()) {
    service->CBNoFilter->setChecked(true);
    service->CBNoFilterClick();
    if (!Idle(*service, limit)) return QDialog::Rejected;
  }
  QTreeWidget* list = service->ListView1;
  QTreeWidgetItem* row = list->topLevelItemCount() > 0 ? list->topLevelItem(0) : nullptr;
  for (int i = 0; !named.empty() && i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(4).toStdString().find(named) != std::string::npos) {
      row = list->topLevelItem(i);
      break;
    }
  if (row == nullptr) return QDialog::Rejected;
  list->setCurrentItem(row);
  if (beforeOk) beforeOk();
  picker.BBOk->click();
  return picker.result();
}

}  // namespace pickersteps
