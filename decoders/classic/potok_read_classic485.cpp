/*
 * Two polling threads fetch measurement blocks from their decoder and pass them on to its
 * listeners and client. Both loops run on the same shared state: DecoderOff or DatchikOff sends a
 * pass through the start sequence, and EstID must be set before ReadComplex is called. A lost link
 * raises the flags through MarkOff, so the next pass restarts the device, while other failures are
 * mostly just retried after PollPause. TPotokReadD27 also polls GetMessage ahead of each block and
 * takes EstID from those messages, whereas TPotokReadD15 sets it after a good service answer.
 */
#include "decoders/classic/potok_read_classic485.h"

#include <array>

#include "decoders/classic/classic_commands.h"
#include "decoders/decoder.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace {

// Both codes get the same treatment: the device counts as off and needs a full start. Other
// failures leave the flags alone, so the request is simply repeated.
bool LinkLost(int32_t rc) {
  return rc == RET_CODE_DECODER_OFF || rc == RET_CODE_INPUT_TIMEOUT;
}

}  // namespace

// ---- Shared ----------------------------------------------------------------------------------------

TPotokReadClassic485::TPotokReadClassic485(bool createSuspended, uint8_t logFlag, DecoderParams* params,
                                           uint32_t nKan, uint8_t address, const char* className)
    : TPotokReadBASE(createSuspended, logFlag, params, nKan), address_(address) {
  SetLogClassName(className);
}

TPotokReadClassic485::~TPotokReadClassic485() {
  JoinNow();
}

// False means the stop came during the pause, and the loops break on it. A negative setting is
// clamped to 0 because the cast to uint32_t would turn -1 into a wait of 4294967295 ms.
bool TPotokReadClassic485::PollPause() {
  const int32_t ms = CurrentTimeouts().classicPollPauseMs;
  return PauseWithTest(static_cast<uint32_t>(ms < 0 ? 0 : ms));
}

// Raising the flags is what requests a restart, as both loops test them at the top of a pass. No
// message is sent from here; callers that report the loss send MESSAGE_DECODER_OFF themselves.
void TPotokReadClassic485::MarkOff() {
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  Decoder()->EstID = 0;
}

// Sends one block to the in-process listeners first, then to the client. It runs on the reading
// thread, so a slow listener delays the next poll.
void TPotokReadClassic485::Deliver(double time, float base, float temperature, float speed, float power) {
  TDecoder& d = *Decoder();
  const ChannelValues v = d.GetChannelValues();
  // The correction is added before the sign is turned: base 10 with correction 0.5 and Inversion
  // set gives -10.5, not -9.5.
  float value = base + v.Popravka[0];
  if (v.Inversion) value = -value;
  // Cleared for each block so that slots not filled below hold no values from an earlier one.
  // Listeners get a pointer to this same member, so its contents last only until the next block.
  record_ = DecoderDataRecord{};
  record_.Time = time;
  record_.Values[0] = value;
  record_.Values[DecoderDataRecord::kTemperature] = temperature;
  record_.Values[DecoderDataRecord::kSpeed] = speed;
  record_.Values[DecoderDataRecord::kPower] = power;
  d.NotifyDataListeners(&record_);
  d.NotifySpeedListeners(time, speed, power);
  d.NotifyTemperatureListeners(temperature);
  // The speed and temperature sends take the time in ticks, while SendDataToClient takes seconds;
  // both come from the same time value.
  const int64_t ticks = static_cast<int64_t>(SecondsToTicksAt(time, kDecoderTicksPerSecond));
  const std::array<float, 6> values{value, 0, 0, 0, 0, 0};
  d.SendDataToClient(time, values);
  // A polled sample goes at once, in a packet of its own.
  d.FlushDataToClient();
  d.SendSpeedToClient(ticks, speed, power);
  d.SendTemperatureToClient(ticks, temperature);
  ++blocks_;
}

// CurrentTime is zeroed before the start so that times of an earlier run do not carry over. A
// failed start does not end the thread: both Read loops go on and try again.
int32_t TPotokReadClassic485::FirstStart() {
  TDecoder& d = *Decoder();
  Log("Read", "Старт потока чтения данных NKan=%u", NKan);
  d.CurrentTime = 0;
  const int32_t rc = d.FullDecoderStart();
  Log("Read",
      rc == RET_CODE_OK ? "Удалось выполнить полный старт декодера NKan=%u"
                        : "Не удалось выполнить полный старт декодера NKan=%u",
      NKan);
  return rc;
}

void TPotokReadClassic485::LogEnd() {
  Log("Read", "Завершение потока чтения данных D27 NKan=%u", NKan);
}

// ---- D15 -------------------------------------------------------------------------------------------

TPotokReadD15::TPotokReadD15(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan,
                             uint8_t address)
    : TPotokReadClassic485(createSuspended, logFlag, params, nKan, address, "TPotokReadD15") {}

// A single wait of the full baseThreadStopMs, where TPotokReadD27 divides its wait into rounds.
int32_t TPotokReadD15::StopPotok() {
  return StopAndJoin(
      1, CurrentTimeouts().baseThreadStopMs, "Ожидание завершения потока чтения данных NKan=%d",
      "Не удалось завершить поток чтения данных NKan=%d", "Есть завершение потока чтения данных NKan=%d");
}

// Opens a step measurement; stepCounting_ stays set until EndCalculateTimeStep stores the new
// step.
void TPotokReadD15::BeginCalculateTimeStep() {
  stepRequested_ = 1;
  stepCounting_ = 1;
}

void TPotokReadD15::EndCalculateTimeStep() {
  TDecoder& d = *Decoder();
  const double factor = d.StreamingMode ? 62000.0 : 1000.0;
  // The cast drops the fraction: a period of 0.0625 gives 62 with factor 1000 (from 62.5) and 3875
  // with factor 62000.
  timeStep_ = static_cast<double>(static_cast<int64_t>(d.GetSamplePeriod() * factor));
  stepCounting_ = 0;
  Log("EndCalculateTimeStep", "Новая длительность измерения=%4.5f NKan=%d", timeStep_.load(),
      static_cast<int>(NKan));
}

// Start, service information, then blocks. The service request is made even when FirstStart
// failed, and a good answer to it alone clears both flags; a bad one sets them, so the first pass
// of the loop does the full start.
void TPotokReadD15::Read() {
  platform::SetCurrentThreadName("potok-read-d15");
  TDecoder& d = *Decoder();
  int32_t rc = FirstStart();
  if (rc == RET_CODE_OK) d.NotifyMessageListeners(d.CurrentTime, MESSAGE_DECODER_ON, 1);
  Log("Read", "Запрос служебной информации");
  double time = 0;
  rc = d.TestingTransducerAccess(time);
  d.CurrentTime = time;
  if (rc != RET_CODE_OK) {
    Log("Read", "Не получен ответ на запрос служебной информации RetCode=%d", rc);
    MarkOff();
  } else {
    Log("Read", "Получен хороший ответ на запрос служебной информации");
    Params->DecoderOff = 0;
    Params->DatchikOff = 0;
    d.NotifyMessageListeners(d.CurrentTime, MESSAGE_POLUCHEN_ID, 1);
    d.EstID = 1;
  }
  std::array<uint8_t, kMaxAnswerSize> answer{};
  while (!Terminated()) {
    if (Params->DecoderOff || Params->DatchikOff) {
      // Cleared first, so a start that fails or is interrupted leaves no EstID from before the
      // loss. It returns to 1 only after the service information has been read again.
      d.EstID = 0;
      rc = d.FullDecoderStart();
      if (rc == RET_CODE_OK) {
        Params->DecoderOff = 0;
        Params->DatchikOff = 0;
        d.NotifyMessageListeners(d.CurrentTime, MESSAGE_DECODER_ON, 1);
        rc = d.TestingTransducerAccess(time);
        d.CurrentTime = time;
        if (rc == RET_CODE_OK) {
          Log("Read", "Получен хороший ответ на запрос служебной информации");
          d.NotifyMessageListeners(d.CurrentTime, MESSAGE_POLUCHEN_ID, 1);
          d.EstID = 1;
        } else if (rc == RET_CODE_END_POTOK) {
          break;
        } else {
          // No service information: the device is started again on the next pass (without the
          // flags the loop would find nothing to do and spin).
          Log("Read",
              LinkLost(rc) ? "Пауза в приеме или декодер отключился NKan=%d"
                           : "Другая ошибка ------------------------ NKan=%d",
              static_cast<int>(NKan));
          MarkOff();
          if (!PollPause()) break;
          continue;
        }
      } else if (rc == RET_CODE_END_POTOK) {
        break;
      } else {
        // In the other case the flags need no change: the one that led into this branch is still
        // set, so the next pass tries the start again.
        if (LinkLost(rc)) {
          Log("Read", "Пауза в приеме или декодер отключился NKan=%d", static_cast<int>(NKan));
          MarkOff();
        } else {
          Log("Read", "Другая ошибка ------------------------ NKan=%d", static_cast<int>(NKan));
        }
        if (!PollPause()) break;
        continue;
      }
    }
    // Both flags are clear here, and a successful start sets EstID, so a zero means it was reset
    // outside this loop. Raising the flags takes the next pass through the full start, which sets
    // it again.
    if (!d.EstID) {
      MarkOff();
      if (!PollPause()) break;
      continue;
    }
    int32_t length = 0;
    rc = d.ReadComplex(answer, length);
    if (rc == RET_CODE_OK) {
      classic::ComplexBlock block;
      if (classic::ReadComplexD15(std::span<const uint8_t>(answer.data(), static_cast<size_t>(length)),
                                  block) != RET_CODE_OK) {
        // An answer that arrived but does not parse is no sign of a lost link, so the block is
        // asked for again without a restart.
        Log("Read", "Сбросить ошибки и повторить NKan=%d", static_cast<int>(NKan));
        if (!PollPause()) break;
        continue;
      }
      // The block is stamped with the computer's time on arrival; TPotokReadD27 uses the ticks
      // carried in the block instead.
      d.GetComputerTime(time);
      d.CurrentTime = time;
      Deliver(time, block.base, block.temperature, block.speed, block.power);
      continue;  // the next block at once
    }
    if (LinkLost(rc)) {
      Log("Read", "ReadComplex вернула код RetCode=%d NKan=%d", rc, static_cast<int>(NKan));
      MarkOff();
      // CurrentTime still holds the time of the last good block or service answer, so the loss is
      // reported at that moment.
      d.NotifyMessageListeners(d.CurrentTime, MESSAGE_DECODER_OFF, 1);
      if (!PollPause()) break;
    } else if (rc == RET_CODE_END_POTOK) {
      Log("Read", "Поступил сигнал о завершении потока NKan=%d", static_cast<int>(NKan));
      break;
    } else {
      Log("Read", "Сбросить ошибки и повторить NKan=%d", static_cast<int>(NKan));
      if (!PollPause()) break;
    }
  }
  Log("Read", "Событие \"Конец потока\"------------------ NKan=%u", NKan);
  LogEnd();
}

// ---- D27 and D21 -----------------------------------------------------------------------------------

TPotokReadD27::TPotokReadD27(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan,
                             uint8_t address)
    : TPotokReadClassic485(createSuspended, logFlag, params, nKan, address, "TPotokReadD27") {}

int32_t TPotokReadD27::StopPotok() {
  const Timeouts& t = CurrentTimeouts();
  return StopAndJoin(
      t.classicPollStopRounds, t.threadStopRoundMs, "Ожидание завершения потока чтения данных NKan=%d",
      "Не удалось завершить поток чтения данных NKan=%d", "Есть завершение потока чтения данных NKan=%d");
}

// All codes of one list share its single time stamp. A list that cannot be parsed is dropped
// without a retry or an error to the caller.
void TPotokReadD27::WalkMessages(std::span<const uint8_t> data) {
  TDecoder& d = *Decoder();
  classic::MessageList list;
  if (classic::ReadMessageList(data, list) != RET_CODE_OK) return;
  const double time = ClassicTicksToSeconds(list.ticks);
  const uint32_t count = static_cast<uint32_t>(list.codes.size());
  for (uint32_t j = 0; j < count; ++j) {
    const uint8_t code = list.codes[j];
    // The device does not send the codes behind a 2 again, so the walk goes on past it.
    if (code == MESSAGE_BUFFER_LOSS) continue;
    // The 64-bit tick count is logged as high and low halves: 4294967297 appears as 1+1.
    Log("Read", "KolSob=%u j=%u Получен Message=%u Время=%u+%u ----------- NKan=%u", count, j, code,
        static_cast<unsigned>(list.ticks >> 32), static_cast<unsigned>(list.ticks & 0xFFFFFFFFu), NKan);
    d.NotifyMessageListeners(time, code, 1);
    // This is what opens the block requests in Read; nothing else in this class sets EstID to 1.
    // It follows the notification, so listeners hear of the id before the first block.
    if (code == MESSAGE_POLUCHEN_ID) d.EstID = 1;
  }
}

void TPotokReadD27::Read() {
  platform::SetCurrentThreadName("potok-read-d27");
  TDecoder& d = *Decoder();
  int32_t rc = FirstStart();
  // Blocks are held back until WalkMessages meets MESSAGE_POLUCHEN_ID, even after a good first
  // start.
  d.EstID = 0;
  std::array<uint8_t, kMaxAnswerSize> answer{};
  bool end = false;
  while (!Terminated() && !end) {
    if (Params->DecoderOff || Params->DatchikOff) {
      // The transducer is there: the device is started again.
      double time = 0;
      // The transducer is probed before the start, the reverse of TPotokReadD15. If the probe
      // fails, the start is skipped and its code falls through to the checks below, which thus
      // serve both calls.
      rc = d.TestingTransducerAccess(time);
      d.CurrentTime = time;
      if (rc == RET_CODE_OK) {
        d.EstID = 0;
        rc = d.FullDecoderStart();
      }
      if (rc == RET_CODE_OK) {
        Params->DecoderOff = 0;
        Params->DatchikOff = 0;
        d.NotifyMessageListeners(d.CurrentTime, MESSAGE_DECODER_ON, 1);
      } else if (rc == RET_CODE_END_POTOK) {
        Log("Read", "Поступил сигнал о завершении потока NKan=%d", static_cast<int>(NKan));
        break;
      } else {
        // 1 or 8: off until the next start; 2 (no transducer) or another failure: only retried.
        if (LinkLost(rc)) MarkOff();
        if (!PollPause()) break;
        continue;
      }
    }
    int32_t length = 0;
    rc = d.GetMessage(answer, length);
    if (rc == RET_CODE_OK) {
      // The branch above leaves both flags clear, so one found set here was raised in the
      // meantime. The good answer shows the device is working, and the flags are cleared without a
      // restart.
      if (Params->DecoderOff || Params->DatchikOff) {
        Params->DecoderOff = 0;
        Params->DatchikOff = 0;
        d.NotifyMessageListeners(d.CurrentTime, MESSAGE_DECODER_ON, 1);
        d.NotifyMessageListeners(d.CurrentTime, MESSAGE_DATCHIK_ON, 1);
      }
      WalkMessages(std::span<const uint8_t>(answer.data(), static_cast<size_t>(length)));
    } else if (rc == RET_CODE_NO_DATA) {
      // No messages: straight on to the block.
    } else if (LinkLost(rc)) {
      MarkOff();
      d.NotifyMessageListeners(d.CurrentTime, MESSAGE_DECODER_OFF, 1);
      if (!PollPause()) break;
      continue;
    } else if (rc == RET_CODE_END_POTOK) {
      Log("Read", "Поступил сигнал о завершении потока NKan=%d", static_cast<int>(NKan));
      break;
    } else {
      Log("Read", "Сбросить ошибки и повторить NKan=%d", static_cast<int>(NKan));
      if (!PollPause()) break;
      continue;
    }
    // Without an id there is no block to ask for; the loop returns to GetMessage with no
    // PollPause.
    if (!d.EstID) continue;
    rc = d.ReadComplex(answer, length);
    if (rc == RET_CODE_OK) {
      classic::ComplexBlock block;
      if (classic::ReadComplex(std::span<const uint8_t>(answer.data(), static_cast<size_t>(length)), block) ==
          RET_CODE_OK) {
        const double time = ClassicTicksToSeconds(block.ticks);
        d.CurrentTime = time;
        // A parsed block counts as proof that the transducer is present; DecoderOff is left as it
        // is.
        Params->DatchikOff = 0;
        Deliver(time, block.base, block.temperature, block.speed, block.power);
        continue;  // the next block at once
      }
      // A block that does not parse joins the failures below under this code and ends in the plain
      // retry after a pause, without MarkOff.
      rc = RET_CODE_DATA_DISTORSION;
    }
    if (LinkLost(rc)) {
      MarkOff();
      d.NotifyMessageListeners(d.CurrentTime, MESSAGE_DECODER_OFF, 1);
      if (!PollPause()) break;
    } else if (rc == RET_CODE_END_POTOK) {
      Log("Read", "Поступил сигнал о завершении потока NKan=%d", static_cast<int>(NKan));
      end = true;
    } else {
      Log("Read", "Сбросить ошибки и повторить NKan=%d", static_cast<int>(NKan));
      if (!PollPause()) break;
    }
  }
  Log("Read", "Событие \"Конец потока\"------------------ NKan=%u", NKan);
  LogEnd();
}
