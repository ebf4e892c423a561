// TPotokReadQ7Base: the reading loop shared by the current-generation families (RS-232, USB,
// virtual COM, Ethernet). It brings the device up when the adapter appears (clock, start, message
// 7), waits for the transducer and its service information, switches streaming on, then takes the
// stream messages off the link and hands them to the decoder's data processing. What differs per
// family (how the adapter is waited for and how the device is driven) comes through the hooks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "decoders/potok_read_base.h"
#include "links/link_base.h"

class TDataProcessing;

// The error byte of a stream message that reports the transducer gone (message 4).
inline constexpr int32_t kStreamErrorTransducerOff = 2;

class TPotokReadQ7Base : public TPotokReadBASE {
 public:
  // className: the family thread's name in the log tags ("TPotokReadD31"). The decoder is taken
  // from params->DecoderObject (it must be set before the thread is made).
  TPotokReadQ7Base(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan,
                   const char* className);
  // Joins the thread if the owner has not stopped it (the hooks it calls belong to this object).
  ~TPotokReadQ7Base() override;

  void Read() override;
  // Terminated flag and stop event, then up to threadStopRounds waits of threadStopRoundMs; on a
  // time-out 1 is returned after the thread has been joined all the same.
  int32_t StopPotok() override;

  // 1 after the thread reported the decoder connected (message 7) and until it reports it gone.
  bool ConnectedAnnounced() const { return connectedAnnounced_.load() != 0; }
  // Stream messages handed to the data processing (for tests and diagnostics).
  uint64_t MessagesProcessed() const { return messagesProcessed_.load(); }

 protected:
  // ---- Hooks of the family ---------------------------------------------------------------------
  // Waits until the adapter is there and its link can carry requests (first bring-up step). 0 goes
  // on; RET_CODE_END_POTOK leaves the thread (a stop); anything else pauses and starts over.
  virtual int32_t WaitAdapter() = 0;
  // Starts the device (DecoderStartQ7); 0 or a completion code.
  virtual int32_t StartDevice() = 0;
  // After message 7 (the USB family reads file 3 here); RET_CODE_END_POTOK leaves the thread.
  virtual int32_t AfterDeviceStarted() { return 0; }
  // WaitTransducerOn and WaitServiceInformation of the decoder: 0 done, 1 failed (pause and start
  // over), RET_CODE_END_POTOK leave.
  virtual int32_t WaitTransducerOn() = 0;
  virtual int32_t WaitServiceInformation() = 0;
  // StreamingTransferSet; 0 or a completion code.
  virtual int32_t StartStreaming() = 0;
  // Whether streaming is switched on again after every fresh read of the service information
  // (RS-232 family) or only after a bring-up of the adapter (USB family).
  virtual bool RestreamAfterServiceInformation() const { return true; }
  // The link as it is now, or null while there is none. The shared pointer keeps a link that the
  // family replaces meanwhile alive until the thread's wait on it has returned.
  virtual std::shared_ptr<TLinkBase> Link() = 0;
  // The decoder's data processing.
  virtual TDataProcessing* Processing() = 0;
  // A bring-up step failed (the device refused it or did not answer): the decoder taken off and
  // the failure told as a lost link (the family's decoder decides whether it is news). beforeStart:
  // before message 7 (the clock or the start). Here only both off flags and the service
  // information are cleared.
  virtual void BringUpStepFailed(bool beforeStart);
  // Message 7 of the bring-up (the device started): told here; the family's decoder holds it
  // during a run of failed tries until the bring-up has gone through.
  virtual void TellDecoderOn(double reference);
  // The bring-up went through (streaming on, the stream follows): the family's decoder ends its
  // run of failed tries. Called on every pass before the stream wait.
  virtual void BringUpDone() {}
  // The pause after a failed step: readLoopPauseMs here; the family's decoder makes it grow over
  // a run of failed tries.
  virtual uint32_t RetryPauseMs() const;

  // Clears the connected-announced flag; true when it was set (the family reports the loss once).
  bool ClearConnectedAnnounced() { return connectedAnnounced_.exchange(0) != 0; }

 private:
  // Pause after a failed step; false when a stop came instead.
  bool PauseAfterFailure();
  // A failed bring-up step told (BringUpStepFailed, unless the thread is stopping), then the pause
  // after it; false when the thread is to end.
  bool BringUpFailed(bool beforeStart);
  // The link reported the device gone (code 1): flags down, message 6. Only a thread that takes
  // DecoderOff from 0 to 1 reports it, so a loss seen at once by a request (which lowers the flag
  // itself) and by the stream wait is reported once.
  void LinkLost();

  std::atomic<uint8_t> connectedAnnounced_{1};
  std::atomic<uint64_t> messagesProcessed_{0};
  std::array<uint8_t, kMaxLinkMessage> message_{};
};
