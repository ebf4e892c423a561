#include "decoders/q7/potok_read_q7_loop.h"

#include <algorithm>

#include "decoders/data_processing.h"
#include "decoders/q7/decoder_q7.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

TPotokReadQ7Loop::TPotokReadQ7Loop(bool createSuspended, uint8_t logFlag, DecoderParams* params,
                                   uint32_t nKan, const char* className)
    : TPotokReadBASE(createSuspended, logFlag, params, nKan), className_(className) {
  SetLogClassName(className);
}

TPotokReadQ7Loop::~TPotokReadQ7Loop() {
  JoinNow();
}

TDecoderQ7& TPotokReadQ7Loop::Q7() const {
  return static_cast<TDecoderQ7&>(*Decoder());
}

bool TPotokReadQ7Loop::Pause() {
  return PauseWithTest(Q7().RetryPauseMs());
}

int32_t TPotokReadQ7Loop::StopPotok() {
  const Timeouts& t = CurrentTimeouts();
  return StopAndJoin(
      t.threadStopRounds, t.threadStopRoundMs, "Ожидание завершения потока чтения данных NKan=%d",
      "Не удалось завершить поток чтения данных NKan=%d", "Есть завершение потока чтения данных NKan=%d");
}

int32_t TPotokReadQ7Loop::WaitConnection(const char* transport, bool linkConnected,
                                         platform::Event& connected, int32_t waitMs) {
  const int n = static_cast<int>(NKan);
  Log("Read", "Ожидание подключения %s устройства NKan=%d", transport, n);
  if (!linkConnected) {
    platform::Event* events[2] = {&connected, &StopEvent()};
    const int r = platform::WaitAny(events, NonNegativeMs(waitMs));
    if (r == 1 || r == platform::kWaitFailed || Terminated()) {
      Log("Read", "Запрошен выход из потока SetEvent NKan=%d", n);
      return RET_CODE_END_POTOK;
    }
    // No report within the wait: the caller looks at the link again after its pause (a report
    // taken by an earlier wait, or a link that came back without one, is found so).
    if (r != 0) return RET_CODE_INPUT_TIMEOUT;
  }
  Log("Read", "%s адаптер подключился NKan=%d", transport, n);
  return RET_CODE_OK;
}

bool TPotokReadQ7Loop::BringUpFailed(bool beforeStart) {
  // A stop that ended a request is no failure of the device.
  if (Terminated()) return false;
  Q7().BringUpFailed(beforeStart);
  return Pause();
}

bool TPotokReadQ7Loop::StartStreaming() {
  TDecoderQ7& d = Q7();
  const int n = static_cast<int>(NKan);
  Log("Read", "Установка режима потоковой передачи-1 NKan=%d", n);
  if (d.StreamingTransferSet() == RET_CODE_OK) return true;
  Log("Read", "Не удалось установить режим потоковой передачи - повторяем все сначала NKan=%d", n);
  if (!Terminated()) d.BringUpFailed(false);
  return false;
}

int TPotokReadQ7Loop::RequestedDataRound() {
  TDataProcessing* processing = Q7().Processing();
  uint8_t flag = 1;
  const int32_t rc = processing == nullptr ? -1 : processing->ReadRequstedData(flag);
  // A polled sample goes to the remote clients at once, in a packet of its own: its time is its
  // own, not a step of a stream's.
  Q7().FlushDataToClient();
  if (rc != RET_CODE_OK) return -1;
  return flag == 0 ? 0 : 1;
}

bool TPotokReadQ7Loop::StreamWaitFailed(int32_t rc, bool timeoutIsLoss) {
  const int n = static_cast<int>(NKan);
  if (rc == RET_CODE_INPUT_TIMEOUT && timeoutIsLoss) {
    Log("Read", "Timeout при приеме потоковых данных NKan=%d", n);
    rc = RET_CODE_DECODER_OFF;
  }
  switch (rc) {
    case RET_CODE_DECODER_OFF:
      if (!Params->DecoderOff) LinkLost();
      return true;
    case RET_CODE_IO_ERROR:
      Log("Read", "Ошибка ввода-вывода NKan=%d", n);
      return Pause();
    case RET_CODE_END_POTOK:
      // The link was closed under the wait: the decoder is closing or making a new one.
      Log("Read", "Запрошен выход из потока RET_CODE_END_POTOK-2 NKan=%d", n);
      return !Terminated() && Pause();
    default:
      Log("Read", "Другой ответ RetCode=%d - Данные пропускаем", rc);
      return true;
  }
}

void TPotokReadQ7Loop::Read() {
  TDecoderQ7& d = Q7();
  const int n = static_cast<int>(NKan);
  Log("Read", "Вход NKan=%d", n);
  while (!Terminated()) {
    // 1. Bring the device up: adapter, clock, start, message 7.
    if (Params->DecoderOff) {
      int32_t rc = WaitAdapter();
      if (rc == RET_CODE_END_POTOK) break;
      if (rc != RET_CODE_OK) {
        if (!Pause()) break;
        continue;
      }
      Log("Read", "Установка точного времени в декодере NKan=%d", n);
      double reference = 0;
      double delivery = 0;
      {
        ScopedTimeCriticalPriority priority;
        rc = d.SetPreciseCurrentTime(reference, delivery);
      }
      if (rc != RET_CODE_OK) {
        Log("Read", "Не удалось выполнить установку точного времени RetCode=%d NKan=%d", rc, n);
        if (!BringUpFailed(true)) break;
        continue;
      }
      d.TimeReferencePoint = reference;
      d.DeliveryTime = delivery;
      Log("Read", "Старт декодера NKan=%d", n);
      if (d.DecoderStartQ7() != RET_CODE_OK) {
        Log("Read", "Не удалось выполнить старт декодера NKan=%d", n);
        if (!BringUpFailed(true)) break;
        continue;
      }
      Log("Read", "Старт декодера выполнен NKan=%d", n);
      Params->DecoderOff = 0;
      DeviceStarted();
      d.TellBringUpStep(reference, MESSAGE_DECODER_ON);
    }
    // 2. The transducer behind the adapter.
    if (Params->DatchikOff) {
      const int32_t rc = d.WaitTransducerOn(StopEvent());
      if (Terminated()) break;
      if (rc == RET_CODE_END_POTOK) {
        Log("Read", "Запрошен выход из потока RET_CODE_END_POTOK-1 NKan=%d", n);
        break;
      }
      if (rc != RET_CODE_OK) {
        if (!Pause()) break;
        continue;
      }
    }
    // 3. Its service information, then what the transport does after it.
    if (!d.Stream.ServiceInfoRead) {
      const int32_t rc = d.WaitServiceInformation(StopEvent(), ServiceInformationMode());
      if (rc == RET_CODE_END_POTOK || Terminated()) {
        Log("Read", "Запрошен выход из потока SetEvent NKan=%d", n);
        break;
      }
      if (rc != RET_CODE_OK || !AfterServiceInformation()) {
        if (!Pause()) break;
        continue;
      }
    }
    // 4. The bring-up went through (a run of failed tries ends), then one reading step.
    d.BringUpSucceeded();
    if (!ReadStep()) break;
  }
  Log("Read", "Выход из потока %s", className_);
}
