/*
 * Runs a reading thread as a loop that brings a device up in stages and then reads its stream.
 * Each pass checks the state flags and performs just the stages still missing: adapter clock and
 * start, transducer, service information, streaming. A failure sets the flags back and continues,
 * so the next pass resumes at the right stage. The flags in Params are atomics shared with other
 * threads, while streamingSet is known to Read alone. Stream messages go from the link into
 * message_ and from there to the data processing.
 */
#include "decoders/potok_read_q7_base.h"

#include <algorithm>

#include "decoders/data_processing.h"
#include "decoders/decoder.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

TPotokReadQ7Base::TPotokReadQ7Base(bool createSuspended, uint8_t logFlag, DecoderParams* params,
                                   uint32_t nKan, const char* className)
    : TPotokReadBASE(createSuspended, logFlag, params, nKan) {
  SetLogClassName(className);
  if (TDecoder* d = Decoder()) d->Stream.ClearServiceInfoFlags();
}

TPotokReadQ7Base::~TPotokReadQ7Base() {
  // Joins before this class's own members are destroyed, because the thread body reads into them.
  JoinNow();
}

int32_t TPotokReadQ7Base::StopPotok() {
  const Timeouts& t = CurrentTimeouts();
  // The rounds only limit how long the end is awaited before a time-out is logged: 3 rounds of
  // 1000 ms, for instance, give about 3 s. StopAndJoin then joins without a limit and returns 1.
  return StopAndJoin(
      t.threadStopRounds, t.threadStopRoundMs, "Ожидание завершения потока чтения данных NKan=%d",
      "Не удалось завершить поток чтения данных NKan=%d", "Есть завершение потока чтения данных NKan=%d");
}

bool TPotokReadQ7Base::PauseAfterFailure() {
  return PauseWithTest(RetryPauseMs());
}

uint32_t TPotokReadQ7Base::RetryPauseMs() const {
  // A negative setting must not reach the cast: -1 would become 4294967295, which PauseWithTest
  // cuts to 0x7fffffff ms, still almost 25 days.
  return static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().readLoopPauseMs));
}

void TPotokReadQ7Base::TellDecoderOn(double reference) {
  if (TDecoder* d = Decoder()) d->NotifyMessageListeners(reference, MESSAGE_DECODER_ON, 0);
}

// Setting DecoderOff sends the next pass of Read back to the clock and start stage, whichever step
// failed. The base makes no use of the argument.
void TPotokReadQ7Base::BringUpStepFailed(bool) {
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  if (TDecoder* d = Decoder()) d->Stream.ClearServiceInfoFlags();
}

// False tells Read to leave its loop, true to try again after the pause. On a stop the flags stay
// as they are.
bool TPotokReadQ7Base::BringUpFailed(bool beforeStart) {
  // A stop that ended a request is no failure of the device.
  if (Terminated()) return false;
  BringUpStepFailed(beforeStart);
  return PauseAfterFailure();
}

// Needs a decoder: Read calls this only after its own null check. The state is reset before the
// listeners are told, so a listener that looks at the flags already finds both units off.
void TPotokReadQ7Base::LinkLost() {
  TDecoder* d = Decoder();
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  d->Stream.ClearServiceInfoFlags();
  d->TimeReferencePoint = 0;
  connectedAnnounced_ = 0;
  Log("Read", "Передать сообщение декодер отключился NKan=%d", static_cast<int>(NKan));
  d->NotifyMessageListeners(d->CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
}

void TPotokReadQ7Base::Read() {
  TDecoder* d = Decoder();
  if (d == nullptr) {
    Log("Read", "Нет декодера NKan=%d", static_cast<int>(NKan));
    return;
  }
  const int n = static_cast<int>(NKan);
  Log("Read", "Вход NKan=%d", n);
  // Set once StartStreaming has succeeded; a new adapter start or a requested restream clears it
  // so that stage 4 runs again.
  bool streamingSet = false;

  while (!Terminated()) {
    int32_t rc = RET_CODE_OK;
    // 1. Bring the adapter up: clock, start, message 7.
    if (Params->DecoderOff) {
      streamingSet = false;
      rc = WaitAdapter();
      if (rc == RET_CODE_END_POTOK || Terminated()) break;
      if (rc != RET_CODE_OK) {
        if (!PauseAfterFailure()) break;
        continue;
      }
      Log("Read", "Установка точного времени в декодере NKan=%d", n);
      double reference = 0;
      double delivery = 0;
      {
        // The raised priority covers the clock exchange alone; the block ends before the result is
        // logged or the device started.
        ScopedTimeCriticalPriority priority;
        rc = d->SetPreciseCurrentTime(reference, delivery);
      }
      if (rc != RET_CODE_OK) {
        Log("Read", "Не удалось выполнить установку точного времени RetCode=%d NKan=%d", rc, n);
        // DecoderOff is still set after this, so the retry repeats the clock setting as well as
        // the start.
        if (!BringUpFailed(true)) break;
        continue;
      }
      d->TimeReferencePoint = reference;
      d->DeliveryTime = delivery;
      Log("Read", "Старт декодера NKan=%d", n);
      rc = StartDevice();
      if (rc != RET_CODE_OK) {
        Log("Read", "Не удалось выполнить старт декодера RetCode=%d NKan=%d", rc, n);
        if (!BringUpFailed(true)) break;
        continue;
      }
      Log("Read", "Старт декодера выполнен NKan=%d", n);
      // Cleared only after both clock and start have succeeded, and before the announcement, so
      // listeners are not called while the adapter still counts as off.
      Params->DecoderOff = 0;
      connectedAnnounced_ = 1;
      TellDecoderOn(reference);
      // Only the end code matters here; other results are ignored and the bring-up goes on.
      if (AfterDeviceStarted() == RET_CODE_END_POTOK) break;
    }

    // 2. The transducer behind the adapter.
    if (Params->DatchikOff) {
      rc = WaitTransducerOn();
      if (rc == RET_CODE_END_POTOK) {
        Log("Read", "Запрошен выход из потока SetEvent NKan=%d", n);
        break;
      }
      if (rc != RET_CODE_OK) {
        // This path leaves DecoderOff alone, so unless the adapter was lost meanwhile the retry
        // skips stage 1 and waits for the transducer again.
        if (!PauseAfterFailure()) break;
        continue;
      }
    }

    // 3. Its service information.
    if (!d->Stream.ServiceInfoRead) {
      rc = WaitServiceInformation();
      if (rc == RET_CODE_END_POTOK) {
        Log("Read", "Запрошен выход из потока SetEvent NKan=%d", n);
        break;
      }
      if (rc != RET_CODE_OK) {
        if (!PauseAfterFailure()) break;
        continue;
      }
      // Clearing the flag here makes stage 4 follow in this same pass.
      if (RestreamAfterServiceInformation()) streamingSet = false;
    }

    // 4. Streaming on. Messages still queued from before belong to an earlier run: dropped. (Only
    // the queue: a request of another thread waiting on the link is left alone.)
    if (!streamingSet) {
      if (std::shared_ptr<TLinkBase> link = Link()) link->ClearAnswers();
      Log("Read", "Установка режима потоковой передачи-1 NKan=%d", n);
      rc = StartStreaming();
      if (rc != RET_CODE_OK) {
        Log("Read", "Не удалось установить режим потоковой передачи - повторяем все сначала NKan=%d", n);
        if (!BringUpFailed(false)) break;
        continue;
      }
      streamingSet = true;
      // Told before the first message of the new run is read, so the processing does not take it
      // for a continuation of the old one.
      if (TDataProcessing* processing = Processing()) processing->StreamRestarted();
    }
    // Reached on each pass that gets this far, thus also after each message or silent slice, not
    // once per bring-up: an override must be cheap and bear repetition.
    BringUpDone();

    // 5. The stream. The wait is cut into slices so that the thread's own stop is seen even while
    // the link stays silent.
    std::shared_ptr<TLinkBase> link = Link();
    // The local shared_ptr keeps the link alive during the wait even if Link() is replaced
    // meanwhile; it is also compared with the current link when the wait ends.
    if (!link) {
      Log("Read", "Канал связи закрыт NKan=%d", n);
      if (!PauseAfterFailure()) break;
      continue;
    }
    int32_t length = 0;
    rc = link->WaitAnswer(kStreamData, message_.data(), static_cast<int32_t>(message_.size()), &length,
                          std::max(CurrentTimeouts().streamWaitSliceMs, 1));
    if (rc == RET_CODE_OK) {
      if (TDataProcessing* processing = Processing()) {
        // The reported length is not used unchecked: with a 1024-byte buffer, say, 1500 becomes
        // 1024 and -1 becomes 0, so the span stays inside message_.
        const size_t size =
            static_cast<size_t>(std::clamp<int32_t>(length, 0, static_cast<int32_t>(message_.size())));
        processing->ReadDataProcessing(std::span<const uint8_t>(message_.data(), size));
        messagesProcessed_.fetch_add(1, std::memory_order_relaxed);
      }
      continue;
    }
    if (rc == RET_CODE_INPUT_TIMEOUT) continue;  // a silent slice
    if (rc == RET_CODE_DECODER_OFF) {
      // The exchange lets one party alone report the loss: if the flag was already 1, LinkLost is
      // skipped and the next pass goes straight to stage 1.
      if (Params->DecoderOff.exchange(1) != 0) continue;
      LinkLost();
      if (!PauseAfterFailure()) break;
      continue;
    }
    if (rc == RET_CODE_ANSWER_ERROR) {
      // A stream message with the error bit: the device's error byte says why, 2 being the
      // transducer gone. Whatever the byte, the link is not lost.
      const int32_t error = link->ErrorByteOf(message_.data(), length);
      if (error == kStreamErrorTransducerOff) {
        // With the flag already set the absence is known, and no second message goes out.
        if (Params->DatchikOff) continue;
        Log("Read", "Передать сообщение датчик отключился NKan=%d", n);
        d->NotifyMessageListeners(d->CurrentTime.load(), MESSAGE_DATCHIK_OFF, 0);
      } else {
        Log("Read", "Потоковое сообщение с кодом ошибки Code=%d - пропускаем NKan=%d", error, n);
      }
      continue;
    }
    if (rc == RET_CODE_IO_ERROR) {
      Log("Read", "Ошибка ввода-вывода NKan=%d", n);
      // No flag is touched, so after the pause reading resumes on the same stream without a new
      // bring-up.
      d->Pause(static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().ioErrorPauseMs)));
      continue;
    }
    if (rc == RET_CODE_END_POTOK) {
      // A link the family has replaced or dropped meanwhile (the adapter went away) ends its waits
      // with 44 too; that is no reason to end the thread.
      if (!Terminated() && Link() != link) continue;
      Log("Read", "Запрошен выход из потока RET_CODE_END_POTOK NKan=%d", n);
      break;
    }
    Log("Read", "Другой ответ - Данные пропускаем NKan=%d", n);
  }
  // The loop can also be left without the terminated flag, for example when a wait returns
  // RET_CODE_END_POTOK, hence the test.
  if (Terminated()) Log("Read", "Запрошен выход из потока Terminated NKan=%d", n);
  Log("Read", "Выход из потока NKan=%d", n);
}
