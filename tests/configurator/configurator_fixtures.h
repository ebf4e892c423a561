// Helpers shared by the configurator's widget tests: a decoder row in its own category panel, a few
// rounds of the GUI thread's posted events (and the port lists' listings), the waits for the
// window's reads and file writes on its runner, and the wait for OK's queued write.
#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <memory>

#include "configurator/category_panel.h"
#include "configurator/decoder_frame.h"
#include "configurator/main_form.h"
#include "platform/registry.h"
#include "tests/support/eventually.h"
#include "tests/support/port_lists.h"

namespace configurator_tests {

inline void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  // The port lists come from their own thread.
  testsupport::PortListsShown();
}

// The window's runner has done its work (the configuration read, a file read or written) and the
// results are applied: true once it is idle, its read state over and the posted results delivered.
inline bool RunnerDone(configurator::TMainForm& form) {
  const bool idle = testsupport::Eventually([&] {
    Settle();
    return form.RunnerIdle() && !form.Reading();
  });
  Settle();
  return idle;
}

// The registry's queued writes done and their results posted back: true once the window has
// closed (OK's write told to have worked).
inline bool ClosedAfterWrites(platform::RegistryHive& hive, const QWidget& form) {
  hive.Flush();
  return testsupport::Eventually([&] {
    Settle();
    return !form.isVisible();
  });
}

// Channel 1's row in a panel "Декодер1" that is its owner and its main window.
struct Row {
  std::unique_ptr<configurator::TCategoryPanel> panel;
  configurator::TRDecoderFrame* row;
};

inline Row MakeRow(ChannelConfig& c, DecoderParams& p) {
  Row r;
  r.panel = std::make_unique<configurator::TCategoryPanel>(nullptr, QStringLiteral("Декодер1"));
  r.row = new configurator::TRDecoderFrame(r.panel.get(), 0, &c, &p, {});
  r.panel->show();
  Settle();
  return r;
}

}  // namespace configurator_tests
