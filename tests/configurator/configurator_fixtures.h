// Helpers shared by the configurator's widget tests: a decoder row in its own category panel, and
// a few rounds of the GUI thread's posted events.
#pragma once

#include <QCoreApplication>
#include <memory>

#include "configurator/category_panel.h"
#include "configurator/decoder_frame.h"

namespace configurator_tests {

inline void Settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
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
  return r;
}

}  // namespace configurator_tests
