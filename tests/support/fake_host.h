// A main window stand-in that records what the channel windows and dialogs ask of it. It owns its
// session (THostSession), which a test sets and reads as the main window's state. A test hands it
// to the windows and indicators it makes, as a main window hands itself.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "channels/recording/host.h"

namespace testsupport {

class FakeMainHost : public IMainHost {
 public:
  struct ProtocolLine {
    int32_t channel;
    std::string text;
    TColor colour;
  };
  struct EventRow {
    std::string number, type, time, comment;
  };

  THostSession& Session() override { return session_; }
  void AddProtocolLine(int32_t channel, std::string_view text, TColor colour) override;
  int32_t GoToEvent(int32_t eventIndex) override;
  void IndicatorClicked(int32_t channel) override;
  void StartZapis(int32_t button) override;
  void StopZapis() override;
  void StepProgress(bool last) override;
  void SynchronizeCursors(int32_t channelIndex) override;
  void ChannelStateChanged(int32_t channelIndex) override;
  void EventListClear() override;
  void EventListAdd(std::string_view number, std::string_view type, std::string_view time,
                    std::string_view comment) override;
  void EventListSetComment(int32_t row, std::string_view comment) override;
  bool ActionEnabled(HostAction action) const override;
  void SetActionEnabled(HostAction action, bool enabled) override;
  TFBaseChannel* ChannelWindow(int32_t channel) const override;
  TRIndicator* Indicator(int32_t channel) const override;

  // What happened, in order ("AddProtocolLine", "StartZapis 0", ...).
  std::vector<std::string> Calls() const;
  // The calls of one operation, in order ("ChannelStateChanged 1", ...).
  std::vector<std::string> CallsOf(std::string_view operation) const;
  // Forgets the calls so far.
  void ClearCalls();
  std::vector<ProtocolLine> ProtocolLines() const;
  std::vector<EventRow> EventRows() const;

  TFBaseChannel* windows[kMaxChannels] = {};
  TRIndicator* indicators[kMaxChannels] = {};

 private:
  THostSession session_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<ProtocolLine> lines_;
  std::vector<EventRow> rows_;
  std::map<HostAction, bool> actions_;
};

}  // namespace testsupport
