// The polling threads of the classic RS-485 decoders (decoder_modbus.h): TPotokReadD15 for D15,
// TPotokReadD27 for D27 and D21. These decoders do not stream: the thread starts the device,
// checks that the transducer and its service information are there, then asks for one complex
// block after another and hands each to the listeners (data, speed, temperature, in this order)
// and to remote clients. DecoderOff / DatchikOff in DecoderParams and the decoder's EstID are the
// connection state; every failure restarts the device and the transitions are reported as
// messages (7 connected, 2 service information, 5 transducer on, 6 decoder off).
//
// Every pause waits on the thread's stop event, so a stop ends it at once; the threads never
// pump messages. D15 is timed by the computer clock, D27 and D21 by the block's ticks.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "decoders/decoder_listener.h"
#include "decoders/potok_read_base.h"

// What both polling threads share.
class TPotokReadClassic485 : public TPotokReadBASE {
 public:
  TPotokReadClassic485(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan,
                       uint8_t address, const char* className);
  ~TPotokReadClassic485() override;

  uint8_t Address() const { return address_; }
  uint64_t BlocksDelivered() const { return blocks_.load(); }

 protected:
  // The failure pause (classicPollPauseMs) on the stop event; false when the stop came.
  bool PollPause();
  // Both flags set, EstID cleared.
  void MarkOff();
  // The value, its speed and temperature to the listeners and the remote clients.
  void Deliver(double time, float base, float temperature, float speed, float power);
  // The start of Read: the start line, the sample time 0, FullDecoderStart with its outcome logged.
  int32_t FirstStart();
  void LogEnd();

 private:
  const uint8_t address_;
  DecoderDataRecord record_{};
  std::atomic<uint64_t> blocks_{0};
};

class TPotokReadD15 : public TPotokReadClassic485 {
 public:
  TPotokReadD15(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan, uint8_t address);
  void Read() override;
  // Stop event and terminate mark, then one wait of baseThreadStopMs; joined whatever the result.
  int32_t StopPotok() override;

  // Set through the decoder; the polling loop does not read them.
  void BeginCalculateTimeStep();
  void EndCalculateTimeStep();
  double TimeStep() const { return timeStep_.load(); }

 private:
  std::atomic<uint8_t> stepRequested_{0};
  std::atomic<uint8_t> stepCounting_{0};
  std::atomic<double> timeStep_{0};
};

class TPotokReadD27 : public TPotokReadClassic485 {
 public:
  TPotokReadD27(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan, uint8_t address);
  void Read() override;
  // Stop event and terminate mark, then classicPollStopRounds waits of threadStopRoundMs.
  int32_t StopPotok() override;

 private:
  // Reports every code of a message list but 15; a 2 sets EstID.
  void WalkMessages(std::span<const uint8_t> data);
};
