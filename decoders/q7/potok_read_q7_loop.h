// TPotokReadQ7Loop: the reading loop of the current-generation decoders that drive a link of their
// own (Ethernet, Wi-Fi, the RS-485 bus). Each pass brings the device up while DecoderOff is set
// (the adapter, the clock, the start, message 7), waits for the transducer and its service
// information, and then takes one reading step. The transports fill in what differs: how the
// adapter is waited for, what follows the service information (streaming on) and what one reading
// step is (a stream message, a datagram, one round of polled registers). Every failed step pauses
// on the stop event and starts over: readLoopPauseMs, growing over a run of failed bring-up tries
// (TDecoderQ7::RetryPauseMs) until the bring-up goes through.
#pragma once

#include <cstdint>

#include "decoders/potok_read_base.h"
#include "platform/sync.h"

class TDecoderQ7;

class TPotokReadQ7Loop : public TPotokReadBASE {
 public:
  // className: the transport thread's name in the log tags ("TPotokReadETH"). The decoder is taken
  // from params->DecoderObject (a TDecoderQ7, set before the thread is made).
  TPotokReadQ7Loop(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan,
                   const char* className);
  // Joins the thread if the owner has not stopped it (the hooks it calls belong to this object).
  ~TPotokReadQ7Loop() override;

  void Read() final;
  // Terminated flag and stop event, then up to threadStopRounds waits of threadStopRoundMs; on a
  // time-out 1 is returned after the thread has been joined all the same.
  int32_t StopPotok() override;

 protected:
  // ---- Hooks of the transport ------------------------------------------------------------------
  // Waits until the adapter answers (first bring-up step): 0 goes on, RET_CODE_END_POTOK leaves
  // the thread, anything else pauses and starts over.
  virtual int32_t WaitAdapter() = 0;
  // After the start, with DecoderOff cleared and before message 7.
  virtual void DeviceStarted() {}
  // The mode WaitServiceInformation is called with.
  virtual uint8_t ServiceInformationMode() const { return 1; }
  // After a fresh read of the service information; false pauses and starts over.
  virtual bool AfterServiceInformation() { return true; }
  // One reading step; false ends the thread.
  virtual bool ReadStep() = 0;
  // A stream wait found the link lost while the decoder counted as up.
  virtual void LinkLost() {}

  // ---- Steps the transports share --------------------------------------------------------------
  TDecoderQ7& Q7() const;
  // Pause after a failed step; false when a stop came instead.
  bool Pause();
  // The wait of a networked adapter: logs the wait, waits up to waitMs for connected (skipped
  // when the link is connected already) or a stop, logs the connection. 0 connected, 44 a stop,
  // 8 no report within waitMs (the caller pauses and looks at the link again). transport names
  // the link in the log.
  int32_t WaitConnection(const char* transport, bool linkConnected, platform::Event& connected,
                         int32_t waitMs);
  // A failed bring-up step told (TDecoderQ7::BringUpFailed, unless the thread is stopping), then
  // the pause; false when the thread is to end.
  bool BringUpFailed(bool beforeStart);
  // Streaming on after the service information: on failure the bring-up failed (both off flags
  // and the service information cleared, message 6; the device is brought up again). false on
  // failure.
  bool StartStreaming();
  // One round of polled registers (ReadRequstedData): -1 leave the thread (no data processing or a
  // failure), 0 the device did not answer, 1 values read.
  int RequestedDataRound();
  // What a stream wait other than RET_CODE_OK answered: the link lost (LinkLost once while the
  // decoder counted as up), an I/O error (a pause), a closed link (a pause unless stopping), else
  // the data skipped. timeoutIsLoss: a time-out counts as the link lost. false ends the thread.
  bool StreamWaitFailed(int32_t rc, bool timeoutIsLoss);

 private:
  const char* className_;
};
