/*
 * Logs each request as a string, the operation's name and, where one is kept, an argument after a
 * space. Protocol lines, event rows and action states are kept beside the log, so a test can check
 * the result as well as the order. Writers and readers of these take one mutex, and the readers
 * return copies that later calls do not change. The window and indicator arrays are read without
 * the lock.
 */
#include "tests/support/fake_host.h"

namespace testsupport {

void FakeMainHost::AddProtocolLine(int32_t channel, std::string_view text, TColor colour) {
  std::lock_guard lock(mutex_);
  calls_.push_back("AddProtocolLine");
  lines_.push_back({channel, std::string(text), colour});
}

int32_t FakeMainHost::GoToEvent(int32_t eventIndex) {
  std::lock_guard lock(mutex_);
  calls_.push_back("GoToEvent " + std::to_string(eventIndex));
  // The answer is 0 for every index, and nothing but the log changes.
  return 0;
}

void FakeMainHost::IndicatorClicked(int32_t channel) {
  std::lock_guard lock(mutex_);
  calls_.push_back("IndicatorClicked " + std::to_string(channel));
}

void FakeMainHost::StartZapis(int32_t button) {
  std::lock_guard lock(mutex_);
  calls_.push_back("StartZapis " + std::to_string(button));
}

void FakeMainHost::StopZapis() {
  std::lock_guard lock(mutex_);
  calls_.push_back("StopZapis");
}

void FakeMainHost::StepProgress(bool last) {
  std::lock_guard lock(mutex_);
  // CallsOf("StepProgress") returns both forms, CallsOf("StepProgress last") only the second.
  calls_.push_back(last ? "StepProgress last" : "StepProgress");
}

void FakeMainHost::SynchronizeCursors(int32_t channelIndex) {
  std::lock_guard lock(mutex_);
  calls_.push_back("SynchronizeCursors " + std::to_string(channelIndex));
}

void FakeMainHost::ChannelStateChanged(int32_t channelIndex) {
  std::lock_guard lock(mutex_);
  calls_.push_back("ChannelStateChanged " + std::to_string(channelIndex));
}

void FakeMainHost::EventListClear() {
  std::lock_guard lock(mutex_);
  calls_.push_back("EventListClear");
  rows_.clear();
}

void FakeMainHost::EventListAdd(std::string_view number, std::string_view type, std::string_view time,
                                std::string_view comment) {
  std::lock_guard lock(mutex_);
  calls_.push_back("EventListAdd");
  rows_.push_back({std::string(number), std::string(type), std::string(time), std::string(comment)});
}

void FakeMainHost::EventListSetComment(int32_t row, std::string_view comment) {
  std::lock_guard lock(mutex_);
  calls_.push_back("EventListSetComment " + std::to_string(row));
  // Rows count from 0. A row outside the list changes nothing, though its call is already logged.
  if (row >= 0 && static_cast<size_t>(row) < rows_.size()) rows_[row].comment = std::string(comment);
}

bool FakeMainHost::ActionEnabled(HostAction action) const {
  std::lock_guard lock(mutex_);
  auto it = actions_.find(action);
  // An action nobody has set counts as enabled.
  return it == actions_.end() ? true : it->second;
}

void FakeMainHost::SetActionEnabled(HostAction action, bool enabled) {
  std::lock_guard lock(mutex_);
  actions_[action] = enabled;
}

TFBaseChannel* FakeMainHost::ChannelWindow(int32_t channel) const {
  // Channels count from 1 and the array from 0, so channel 1 reads windows[0]. Channel 0 or
  // kMaxChannels + 1 gives null.
  return channel >= 1 && channel <= kMaxChannels ? windows[channel - 1] : nullptr;
}

TRIndicator* FakeMainHost::Indicator(int32_t channel) const {
  return channel >= 1 && channel <= kMaxChannels ? indicators[channel - 1] : nullptr;
}

std::vector<std::string> FakeMainHost::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeMainHost::CallsOf(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The name must match as a whole word: "GoToEvent" finds "GoToEvent 3", but "GoToEv" does not,
  // as an "e" follows it instead of a space.
  for (const std::string& c : calls_)
    if (c.compare(0, operation.size(), operation) == 0 &&
        (c.size() == operation.size() || c[operation.size()] == ' '))
      out.push_back(c);
  return out;
}

void FakeMainHost::ClearCalls() {
  std::lock_guard lock(mutex_);
  // Protocol lines, event rows and action states stay as they are.
  calls_.clear();
}

std::vector<FakeMainHost::ProtocolLine> FakeMainHost::ProtocolLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<FakeMainHost::EventRow> FakeMainHost::EventRows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

}  // namespace testsupport
