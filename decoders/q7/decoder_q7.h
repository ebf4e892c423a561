// TDecoderQ7: the common base of the current-generation decoders and indicators. They speak MODBUS
// protocol data units (decoders/q7/q7_requests.h): holding registers for settings and the clock,
// input registers for state, messages and values, coils for switches, file records for the
// synchronisation time, REPORT_SLAVE_ID for the service information. Measurement data arrive as a
// stream that the link splits into messages 100..103 and the data processing converts.
//
// A descendant supplies the link (SendRequest, Open, Close, the reading thread) and may replace the
// register tables (InitRegisterAddresses) or the data processing (CreateDataProcessing); both run in
// the second construction phase (MakeDecoder).
//
// Size: about 90 member functions: the base's device requests as this generation answers them (one
// MODBUS exchange each, decoders/q7/q7_requests.h builds the frames) and the register tables of its
// models. The link, the stream framing and the data processing are parts of their own already.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder.h"
#include "decoders/potok_read_base.h"
#include "decoders/q7/q7_requests.h"
#include "platform/sync.h"

// The sample period of the six-component D38 line at averaging factor 1, seconds (its Ethernet,
// virtual COM and USB models alike).
inline constexpr double kD38BaseSamplePeriod = 0.0004;

class TDecoderQ7 : public TDecoder {
 public:
  TDecoderQ7(uint32_t nKan, uint8_t debugFlag, DecoderParams* params);
  ~TDecoderQ7() override;

  // ---- Overrides of TDecoder -----------------------------------------------------------------
  int32_t SetParametrs(int64_t startCounter, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                       uint32_t filterIndex, std::span<const float, 6> corrections) override;
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  int32_t SetDecoderParametrs(uint16_t averagingFactor, uint16_t speedMeasurementPeriod,
                              std::span<const float, 6> corrections) override;
  int32_t SetPopravka(std::span<const float, 6> corrections) override;
  double GetSamplePeriod() override;
  // Record: byte 0 = 0, bytes 1..8 the decoder time (int64 ticks), one byte per message.
  int32_t GetMessage(std::span<uint8_t> answer, int32_t& answerLength) override;
  int32_t GetID(std::span<uint8_t> answer, int32_t& answerLength) override;
  int32_t ReadBase(std::span<uint8_t> answer, int32_t& answerLength) override;
  int32_t ReadSpeed(std::span<uint8_t> answer, int32_t& answerLength) override;
  int32_t ReadTemperature(std::span<uint8_t> answer, int32_t& answerLength) override;
  int32_t ReadVersion(std::span<uint8_t> answer, int32_t& answerLength) override;
  int32_t SetPreciseCurrentTime(double& referencePoint, double& deliveryTime) override;
  int32_t GetDecoderCurrentTime(double& seconds) override;
  int32_t SetDecoderCurrentTime(double seconds) override;
  int32_t DecoderStop(std::span<uint8_t> answer, int32_t& answerLength) override;
  // The 11-byte record: byte 0 = 0, bytes 1..4 the decoder time, 5..8 zero, byte 9 the state.
  int32_t GetState(std::span<uint8_t> answer, int32_t& answerLength) override;
  int32_t PrepareForRead(uint8_t mode) override;
  int32_t ReadFullID(ServiceInfoBytes& info) override;
  int32_t TestOfConnection(uint16_t& value) override;
  int32_t ResetDecoder() override;
  int32_t StreamingTransferReset() override;
  int32_t ReadHoldingRegisters(std::span<uint8_t, kHoldingRegistersSize> registers) override;
  int32_t ReadDecoderTypeDetail(int16_t& detail) override;
  int32_t SetSynchroTime() override;
  uint16_t GetHoldingRegisterAddress(int32_t index) override;
  uint16_t GetInputRegisterAddress(int32_t index) override;
  int32_t ReadFileRecord(uint8_t file, uint8_t record, std::span<uint8_t> answer,
                         int32_t& answerLength) override;
  int32_t SetSpeedMeasurementPeriod(uint32_t ms) override;
  int32_t SetVneshnDatchSkor(uint8_t on) override;
  int32_t SetMinimumSpeedToDecoder(uint32_t speed) override;
  int32_t SetFilterIndexToDecoder(int16_t index) override;
  double StreamTicksToSeconds(uint64_t ticks) override;
  uint64_t SecondsToStreamTicks(double seconds) override;
  int32_t SetRollerDiameterToDecoder(int16_t diameter) override;
  void CompleteConstruction() override;
  // Marks the decoder closing (a bring-up the close cuts short is no failure to tell); the
  // descendants' Close call it first. The next opening or reading thread clears the mark.
  int32_t Close() override;

  // ---- Operations of the lineage, in their order ---------------------------------------------
  virtual int32_t DecoderStartQ7();
  // Stream block size for links that must know it; empty here.
  virtual void CalculateBlockSize(uint8_t floatMode, uint8_t flag);
  virtual int32_t SetBitExternalRFT();
  virtual int32_t ResetBitExternalRFT();
  virtual int32_t SetBitComputerConnection();
  virtual int32_t ResetBitComputerConnection();
  virtual int32_t UsingFloatReset();
  virtual int32_t StreamingTransferSet();
  virtual void InitRegisterAddresses();
  virtual void CreateDataProcessing();

  // ---- Other operations ----------------------------------------------------------------------
  int32_t SetDecoderSynchroTime(double first, double second);
  int32_t ReadVersionNumber(int32_t& version);
  // Waits on the event: true when the time ran out, false when it was signalled.
  bool PauseWithTest(platform::Event& event, uint32_t ms);
  // 0 once the transducer is on (message 5), 1 on a failed state read or a stop.
  int32_t WaitTransducerOn(platform::Event& stop);
  // 0 once the service information is read (message 2), 44 when a stop came right after it, 1 on a
  // failure or a stop before it.
  int32_t WaitServiceInformation(platform::Event& stop, uint8_t mode);
  // A step of bringing the device up failed (the device refused it or did not answer) and the
  // reading thread starts over after its pause: both off flags set, the service information to be
  // read again, and the failure told as a lost link is told (message 6), once: after message 7
  // by whoever takes DecoderOff from 0 to 1 (this, a request that found the link gone, a removal
  // report); before it (beforeStart: the clock or the start refused) unless a loss has been told
  // since the last message 7. Returns 1.
  //
  // The failed step also starts a run of failed tries, or goes on with one: during a run no
  // further loss is told (a loss the listeners were told and no coming up since), the steps of
  // the next tries are held (TellBringUpStep) and the pause before each try grows (RetryPauseMs).
  int32_t BringUpFailed(bool beforeStart);
  // Tells a step of the reading thread's bring-up (7 the device started, 5 the transducer on, 2
  // the service information read). During a run of failed tries the message is held instead and
  // told when the bring-up has gone through (BringUpSucceeded); a failed try drops what it held.
  // So a device that keeps refusing a step tells neither its coming up nor its loss on every try.
  void TellBringUpStep(double time, int32_t code);
  // The bring-up went through (the stream or the polls follow): what the run held is told in its
  // order, the run ends (the next failure is news again) and the pause is short again. Cheap
  // when no run is on, so the reading thread calls it on every pass.
  void BringUpSucceeded();
  // The reading thread's pause after a failed step: readLoopPauseMs, and during a run of failed
  // tries what is left of the spacing of the tries (RetrySpacingMs) once the failed try's own time
  // is counted, at least readLoopPauseMs.
  uint32_t RetryPauseMs() const;
  // The spacing of the tries of a run: readLoopPauseMs at its first failure, doubled with each
  // further failed try up to readLoopPauseMaxMs; 0 outside a run.
  uint32_t RetrySpacingMs() const { return retrySpacingMs_.load(); }
  // A run of failed bring-up tries is on (the loss is told, the coming up not yet).
  bool BringUpRetrying() const { return retrying_.load(); }
  // Failed bring-up tries since the decoder was made (for tests and diagnostics).
  uint64_t BringUpFailures() const { return bringUpFailures_.load(); }

  TDataProcessing* Processing() { return DataProcessing.get(); }
  // The five holding registers read at start.
  std::array<uint8_t, kHoldingRegistersSize> FirstHoldingRegisters() const { return firstHolding_; }

 protected:
  // One request through SendRequest; the answer length is clamped to the buffer. Logs nothing.
  int32_t Request(const q7::Pdu& pdu, std::span<uint8_t> answer, int32_t& answerLength);
  // count registers (function 3 or 4) at the table's address for index into out, host order.
  int32_t ReadRegisters(uint8_t function, uint16_t address, uint16_t count, std::span<uint16_t> out);
  int32_t ForceCoil(uint16_t coil, bool on);
  // A coil switch of the lineage: text (one %d, NKan) logged before the request and on failure.
  int32_t SwitchCoil(const char* operation, const char* text, uint16_t coil, bool on);
  int32_t PresetRegister(uint16_t address, uint16_t value);
  // Whether SwapBytes of this family swaps (probed once per request).
  bool WordsSwapped();
  // The 60 bytes by REPORT_SLAVE_ID, up to q7IdAttempts times. Off the reading thread the tries
  // hold RetriesGate() from the first to the last.
  int32_t ReadServiceInfoWithRetries(const char* operation, ServiceInfoBytes& info);
  // Held by a request with retries made off the reading thread (a window's worker reading the
  // service information): a link whose reading thread polls a shared line keeps its polls out of
  // the pauses between the tries by taking it around each of them (TDecoderD35).
  std::mutex& RetriesGate() { return retriesGate_; }
  void ClearStatusBit0();
  // ---- What the six-component classes share (the D38 line, the six-component indicators) -----
  // PrepareForRead of six components: GET_ID, then the six moment exponents (input index 3, six
  // words, swapped as the class's SwapBytes says) into Stream.Multipliers. GET_ID result 1 counts
  // the decoder as disconnected (both off flags, message 6); a failed exponent read leaves the
  // service information unread.
  int32_t PrepareForRead6();
  // ReadTransducerParametrs of six components: a cached copy gives the layout's meaningful bytes
  // (32 or 45; the rest of info stays as it was), else the 60 bytes read with retries; the
  // identifier text is the first seven bytes; the initial temperature is the layout's status byte.
  int32_t ReadTransducerParametrs6(ServiceInfoLayout layout, const char* className, ServiceInfoBytes& info,
                                   std::string* idText);
  // The six-component register map and TComp6_DataProcessing.
  void InitSixComponentRegisters();
  void CreateSixComponentProcessing();
  // The time of a GetState record (its device clock count, extended past the wrap).
  double StateTime(std::span<const uint8_t> state);
  // DecoderStop's requests without its DecoderOff check: streaming off, coil 0 off unless the
  // device measures by itself, computer connection off.
  int32_t StopDevice();
  // The end of a synchronous Open once the unit is there: its clock set from the computer's
  // (TimeReferencePoint and DeliveryTime kept), then the full start. 0, or 1 when either fails.
  int32_t SetClockAndStart(const char* className);
  // The rest of a synchronous Open of a networked unit (Ethernet indicator, Wi-Fi transducer):
  // waits up to waitMs for the link to report the unit connected, sets its clock and starts it,
  // then clears DecoderOff. 0 on success, 1 otherwise; link names the unit's kind in the log.
  int32_t CompleteSynchronousOpen(const char* className, platform::Event& connected, int32_t waitMs,
                                  const char* link);
  // The first step of an opening: the start counter and mode kept, both off flags set, this
  // decoder made the channel's DecoderObject.
  void BeginOpen(int64_t startCounter, uint8_t streamingMode);
  // Keeps a reading thread made suspended and starts it; nothing when one is kept already.
  template <class ThreadT>
  void AdoptOwnedThread(std::unique_ptr<ThreadT>& owned, std::unique_ptr<ThreadT> thread) {
    ClearClosing();
    if (owned || !thread) return;
    owned = std::move(thread);
    PotokRead = owned.get();
    owned->Start();
  }
  // Makes the class's reading thread (suspended unless told otherwise) and hands it to adopt (the
  // class's AdoptThread), logged on entry and exit under "<className>::CreatePotokRead".
  template <class ThreadT, class Adopt>
  void CreateLoggedThread(const char* className, Adopt&& adopt, bool createSuspended = true) {
    LogAs(className, "CreatePotokRead", "Вход NKan=%d", static_cast<int>(NKan));
    adopt(TPotokReadBASE::Create<ThreadT>(createSuspended, DebugFlag, Params, NKan));
    LogAs(className, "CreatePotokRead", "Выход RetCode=%d NKan=%d", 0, static_cast<int>(NKan));
  }
  // Stops and joins the reading thread the class owns (StopPotok joins it whatever it returns, so
  // the object may go in either case) and forgets it: 0, or 1 when it did not end in time.
  template <class ThreadT>
  int32_t CloseOwnedThread(const char* className, std::unique_ptr<ThreadT>& thread) {
    LogAs(className, "ClosePotokRead", "Останов потока чтения NKan=%d", static_cast<int>(NKan));
    if (!thread) return 0;
    const int32_t rc = thread->StopPotok();
    PotokRead = nullptr;
    thread.reset();
    return rc;
  }
  // Both off flags set, the service information and time reference cleared: true when the
  // decoder counted as up before, so a loss that several paths see (a removal report, a request
  // that failed with it) is reported once. A decoder started during a run of failed bring-up
  // tries (its message 7 held) does not count as up: its loss is no news to the listeners.
  bool MarkDisconnected();
  // Hands a link's answer to a SendRequest caller: got (length bytes, clamped to got) copied into
  // answer, at most its size; with RET_CODE_ANSWER_ERROR the device's refusal is logged. Returns
  // the count copied.
  int32_t TakeLinkAnswer(const char* className, int32_t rc, std::span<const uint8_t> request,
                         std::span<const uint8_t> got, int32_t length, std::span<uint8_t> answer);
  // Logs a link request that got neither an answer nor a refusal and whose lost link the caller
  // has handled: the end of the reading thread, or any other code (under
  // "<className>::SendRequest").
  void LogRequestFailure(const char* className, int32_t rc);
  // The link of a networked unit went away (a request got 1, the stream broke): both off flags,
  // the service information and time reference cleared, message 6 when the decoder counted as up.
  void MarkLinkLost(const char* className, const char* operation);
  // Logs a device error (exception) answer under "<className>::SendRequest": which request the
  // device refused (its function) and why (the exception code and its meaning). The channel goes
  // on: a refusal is no lost link.
  void LogExceptionAnswer(const char* className, std::span<const uint8_t> request,
                          std::span<const uint8_t> answer) const;
  // Tells a failed bring-up (message 6) under the rule of BringUpFailed; wasUp: this call took
  // DecoderOff from 0 to 1. A family that keeps its own flag of a loss told (the serial ones)
  // tells it through that flag. true when told.
  virtual bool AnnounceBringUpFailure(double time, bool beforeStart, bool wasUp);
  // Between Close and the next opening (or reading thread).
  bool Closing() const { return closing_.load(); }
  // Also ends a run of failed bring-up tries left from before (nothing it held is told).
  void ClearClosing();
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void LogAs(const char* className, const char* operation, const char* format, ...) const
      __attribute__((format(printf, 4, 5)));

  q7::RegisterTable HoldingAddresses{};
  q7::RegisterTable InputAddresses{};
  std::unique_ptr<TDataProcessing> DataProcessing;

 private:
  // A stop ended a bring-up wait: both off flags set, the service information to be read again,
  // nothing told. Returns 1.
  int32_t BringUpStopped();

  std::array<uint8_t, kHoldingRegistersSize> firstHolding_{};
  std::mutex retriesGate_;
  std::atomic<bool> closing_{false};

  // The run of failed bring-up tries: on/off, the pause before the next try, and the messages its
  // current try holds (at most one of each step) under heldLock_.
  struct HeldMessage {
    double time;
    int32_t code;
  };
  std::mutex heldLock_;
  std::vector<HeldMessage> held_;
  std::atomic<bool> retrying_{false};
  std::atomic<uint32_t> retryPauseMs_{0};
  std::atomic<uint32_t> retrySpacingMs_{0};
  std::atomic<int64_t> nextTryMs_{0};  // when the try after the last failure began (monotonic ms)
  std::atomic<uint64_t> bringUpFailures_{0};
};
