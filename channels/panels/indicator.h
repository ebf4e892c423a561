// TRIndicator: the small channel indicator of the main window, one per channel: the channel's
// state box, whose colour the channel window sets as its status control, framing a button with
// the channel number (a click makes the channel current). Small enough for a tool bar row.
#pragma once

#include <QFrame>
#include <cstdint>

#include "channels/recording/host.h"

class QLabel;
class QPushButton;

// A network channel's link to its server as its indicator tells it (the other kinds: None).
enum class ChannelLinkState { None, Connecting, Connected, NoConnection };

class TRIndicator : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kIndicatorWidth = 40;
  static constexpr int kIndicatorHeight = 30;

  // host: the main window that makes the indicator and outlives it; a click on the button goes to
  // it (null: nobody hears of the click).
  explicit TRIndicator(IMainHost* host, QWidget* parent = nullptr);

  void SetChannelNumber(int32_t n);
  int32_t ChannelNumber() const { return channel_; }
  // Un-marks the indicator of the host's current channel and marks this one.
  void Select();
  // Button colours: the face colour with black text when not current, blue with white text when current.
  void SetButtonColours(const QColor& back, const QColor& text);
  bool IsSelected() const;
  // The link state of a remote channel: its state box's tool tip says it in words, and the
  // property "linkState" holds "connecting", "connected", "no connection" (empty for None).
  void SetLinkState(ChannelLinkState state);
  ChannelLinkState LinkState() const { return link_; }

  // The state box: the channel window's status control.
  QLabel* StatusControl() const { return STK; }

  QWidget* PanelK = nullptr;
  QLabel* STK = nullptr;
  QPushButton* Button = nullptr;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void LayOut();
  void UpdateStateTip();

  IMainHost* const host_;
  int32_t channel_ = 0;
  ChannelLinkState link_ = ChannelLinkState::None;
};
