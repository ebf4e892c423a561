/*
 * Runs a decoder channel over USB, from subscribing for device arrivals to sending requests and
 * closing down. An accepted device comes in through AdapterConnected, which installs a link, sets
 * deviceGiven_ and then signals connectionEvent_; in streaming mode the reading thread waits for
 * that in WaitAdapter, otherwise Open or Open_Short waits itself. Manager reports, requests and
 * the thread share link_ under linkLock_, each working on its own copy, and a link is closed after
 * the lock is released. A loss shows either as RET_CODE_DECODER_OFF from a request or as
 * AdapterDisconnected, and both drop the link. Once closing_ is set no device is taken until Open
 * or Open_Short clears it.
 */
#include "decoders/q7/decoder_d34.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "decoders/decoder_differences.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/usb/usb_device_path.h"

namespace {

constexpr char kD34LogClass[] = "TDecoderD34";

constexpr const char* kVendor = "04D8";
constexpr const char* kProductWinUsb = "0052";
constexpr const char* kProductHid = "003F";

}  // namespace

// ---- TPotokReadD34 ---------------------------------------------------------------------------------

TPotokReadD34::TPotokReadD34(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadQ7Family(createSuspended, logFlag, params, nKan, "TPotokReadD34") {}

TPotokReadD34::~TPotokReadD34() {
  // The hooks the thread calls belong to this class: it ends before they go.
  JoinNow();
}

// The limits are read from CurrentTimeouts when the stop is asked for, so a change of the timeouts
// counts for a thread that is already running.
int32_t TPotokReadD34::StopPotok() {
  const Timeouts& t = CurrentTimeouts();
  return StopAndJoin(
      t.threadStopRounds, t.threadStopRoundMs, "Ожидание завершения потока чтения данных NKAN=%d",
      "Не удалось завершить поток чтения данных NKAN=%d", "Есть завершение потока чтения данных NKAN=%d");
}

// Has three outcomes: RET_CODE_OK when the channel holds a given device, RET_CODE_END_POTOK when
// the thread is to stop, and RET_CODE_INPUT_TIMEOUT when no device came within d34ConnectWaitMs or
// the report was out of date.
int32_t TPotokReadD34::WaitAdapter() {
  const int n = static_cast<int>(NKan);
  TDecoderD34& d = decoder();
  // A device already given to the channel (a bring-up that failed starts over on it) sends no
  // second report: it is taken as it is.
  if (d.DeviceGiven()) {
    Log("Read", "USB адаптер подключен NKan=%d", n);
    return RET_CODE_OK;
  }
  Log("Read", "Ожидание подключения USB устройства NKan=%d", n);
  // The order fixes the result of WaitAny: 0 is a connection report, 1 is the stop event.
  platform::Event* events[2] = {&d.ConnectionEvent(), &StopEvent()};
  const int r = platform::WaitAny(events, NonNegativeMs(CurrentTimeouts().d34ConnectWaitMs));
  // Terminated is tested as well, so a stop asked for while the connection event ended the wait
  // still ends the thread.
  if (r == 1 || r == platform::kWaitFailed || Terminated()) {
    Log("Read", "Запрошен выход из потока SetEvent NKan=%d", n);
    return RET_CODE_END_POTOK;
  }
  // The report may be one left from a device gone meanwhile: only a device given counts. Without
  // one the thread looks again after its pause.
  if (!d.DeviceGiven()) return RET_CODE_INPUT_TIMEOUT;
  Log("Read", "USB адаптер подключился NKan=%d", n);
  return RET_CODE_OK;
}

// A failure to read file 3 does not undo the bring-up: it costs one pause of readLoopPauseMs and
// the device is still used. The one result other than RET_CODE_OK is a stop that arrives during
// that pause.
int32_t TPotokReadD34::AfterDeviceStarted() {
  if (decoder().ReadFile3() != RET_CODE_OK) {
    Log("Read", "Не удалось прочитать файл №3 NKan=%d", static_cast<int>(NKan));
    if (!PauseWithTest(static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().readLoopPauseMs)))) {
      return RET_CODE_END_POTOK;
    }
  }
  return RET_CODE_OK;
}

// ---- TDecoderD34 -----------------------------------------------------------------------------------

TDecoderD34::TDecoderD34(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager)
    : TDecoderQ7(nKan, debugFlag, params),
      manager_(manager ? manager : GetUsbManager(debugFlag)),
      connectionEvent_(SozdEvent("ConnectionEvent", static_cast<int32_t>(nKan))),
      disconnectionEvent_(SozdEvent("DisconnectionEvent", static_cast<int32_t>(nKan))) {
  SamplesPerBlock = kDifferencesD34.samplesPerBlock;
}

// In a destructor virtual calls resolve to this class, so Close and what it calls run in the
// versions of TDecoderD34 and its bases even when the object was of a derived class.
TDecoderD34::~TDecoderD34() {
  Close();
}

// The copy is made under the lock and keeps the link object alive for the caller even if DropLink
// takes it out of the decoder right after. Call it once per operation and keep the result, since a
// second call may return another link or null.
std::shared_ptr<TUSB_Exchange> TDecoderD34::CurrentLink() {
  std::lock_guard lock(linkLock_);
  return link_;
}

std::string TDecoderD34::DevicePath() {
  std::lock_guard lock(linkLock_);
  return devicePath_;
}

bool TDecoderD34::LinkAbsent() {
  return CurrentLink() == nullptr;
}

// The link is taken out under the lock but closed outside it, so threads that call CurrentLink
// meanwhile are not held up and simply find null. deviceGiven_ falls in the same locked step, so a
// dropped link does not leave its device marked as given. Calling it again without a link does
// nothing.
void TDecoderD34::DropLink() {
  std::shared_ptr<TUSB_Exchange> link;
  {
    std::lock_guard lock(linkLock_);
    link = std::move(link_);
    link_.reset();
    deviceGiven_ = false;
  }
  if (!link) return;
  LogAs(kD34LogClass, "DropLink", "Останов потока WinUSBExchange");
  // Waiters on it (the reading thread's stream wait, a request) are released with 44 and let go of
  // their copies; the last copy deletes it.
  link->Close();
}

// Only the kind "HID" gets the HID link; every other kind falls through to TUSB_ExchangeFSP.
// Derived classes can override this to choose another link type, and AttachLink then opens
// whatever is returned.
std::shared_ptr<TUSB_Exchange> TDecoderD34::CreateUSBExchange(const _AvailableDevice& device) {
  if (UsbText(device.Kind) == "HID") {
    return std::make_shared<TUSB_ExchangeHID>(6500, 1, static_cast<int32_t>(NKan), kHidReportSize);
  }
  return std::make_shared<TUSB_ExchangeFSP>(512, DebugFlag, static_cast<int32_t>(NKan), 64);
}

// RET_CODE_OK alone does not mean that this call opened the device: with created false a link was
// already installed or the channel is closing. The device is opened without holding linkLock_, so
// requests and CurrentLink are not blocked by a slow opening.
int32_t TDecoderD34::AttachLink(const _AvailableDevice& device, std::string* deviceName, bool& created) {
  created = false;
  if (!LinkAbsent()) return RET_CODE_OK;
  std::shared_ptr<TUSB_Exchange> link = CreateUSBExchange(device);
  const int32_t rc = link->CreateUSBDevice(std::string(UsbText(device.DevicePath)), deviceName);
  if (rc != RET_CODE_OK) {
    link->Close();
    return rc;
  }
  {
    std::lock_guard lock(linkLock_);
    // Both conditions are tested again under the lock because they may have changed while the
    // device was being opened. Close sets closing_ before it calls DropLink, so a link installed
    // just ahead of that is still found and dropped there.
    if (!link_ && !closing_) {
      link_ = link;
      devicePath_ = std::string(UsbText(device.DevicePath));
      created = true;
      return RET_CODE_OK;
    }
  }
  // Another link was installed meanwhile, or the channel is closing.
  link->Close();
  return RET_CODE_OK;
}

int32_t TDecoderD34::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                 int32_t& answerLength) {
  // Set to zero first, so each early return and each failed request leaves the caller with an
  // empty answer.
  answerLength = 0;
  const int n = Nk(NKan);
  // The same copy serves the whole request and is compared with link_ below if the device turns
  // out to be gone.
  std::shared_ptr<TUSB_Exchange> link = CurrentLink();
  if (!link) {
    LogAs(kD34LogClass, "SendRequest", "Если поток WinUSBExchange остановлен");
    return RET_CODE_DECODER_OFF;
  }
  if (request.empty()) return RET_CODE_DATA_DISTORSION;
  std::array<uint8_t, kMaxLinkMessage> got{};
  int32_t length = 0;
  const int32_t rc = link->SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()),
                                                    got.data(), static_cast<int32_t>(got.size()), &length);
  switch (rc) {
    case RET_CODE_OK:
    case RET_CODE_ANSWER_ERROR: {
      // An exception answer is handed over too: its exception code matters to the caller.
      answerLength = TakeLinkAnswer(kD34LogClass, rc, request, got, length, answer);
      break;
    }
    case RET_CODE_DECODER_OFF: {
      // MarkDisconnected must stay on the left: with the operands swapped, a StreamingMode of 0
      // would short-circuit the test and the channel would not be marked disconnected. In
      // streaming mode its result keeps a loss that was already marked from being announced again.
      if (MarkDisconnected() || StreamingMode == 0) {
        LogAs(kD34LogClass, "SendRequest", "Передать сообщение декодер отключился NKan=%d", n);
        NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
      }
      {
        // Only the link that failed goes; one attached meanwhile stays.
        std::lock_guard lock(linkLock_);
        if (link_ == link) {
          link_.reset();
          deviceGiven_ = false;
        }
      }
      LogAs(kD34LogClass, "SendRequest", "Останов потока WinUSBExchange");
      // Closed after linkLock_ is released, and on the local copy, because link_ may already be
      // null or point to a newer link.
      link->Close();
      // The caller gets RET_CODE_DECODER_OFF only after this pause, which holds back a caller that
      // repeats its request at once.
      Pause(static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().d34LinkLostPauseMs)));
      break;
    }
    case RET_CODE_IO_ERROR:
      LogAs(kD34LogClass, "SendRequest", "Ошибка ввода-вывода NKan=%d", n);
      break;
    default:
      LogRequestFailure(kD34LogClass, rc);
      break;
  }
  return rc;
}

// Waits on its own copy of the link, so a detach during the wait does not free the object. Without
// a link it returns RET_CODE_DECODER_OFF at once with length 0.
int32_t TDecoderD34::WaitAnswer(int32_t code, std::span<uint8_t> buffer, int32_t& length) {
  length = 0;
  std::shared_ptr<TUSB_Exchange> link = CurrentLink();
  if (!link) return RET_CODE_DECODER_OFF;
  return link->WaitAnswer(code, buffer.data(), static_cast<int32_t>(buffer.size()), &length);
}

void TDecoderD34::ClearRequestsAndAnswers() {
  if (std::shared_ptr<TUSB_Exchange> link = CurrentLink()) link->ClearRequestsAndAnswers();
}

void TDecoderD34::ClearExchangeBuffers() {
  if (std::shared_ptr<TUSB_Exchange> link = CurrentLink()) link->ClearAnswers();
}

// Both parts are needed. A link opened by SerialExamination exists without the flag and is not yet
// the channel's device, while a flag set just after the link was dropped must not count either.
bool TDecoderD34::DeviceGiven() {
  return deviceGiven_ && !LinkAbsent();
}

void TDecoderD34::SignalConnectionEvent() {
  connectionEvent_->Set();
}

int32_t TDecoderD34::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD34, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

// ---- Subscription and the device reports -----------------------------------------------------------

int32_t TDecoderD34::USB_ManagerSubscription(uint8_t flag) {
  const int n = Nk(NKan);
  LogAs(kD34LogClass, "USB_ManagerSubscription",
        "Оформление подписки на события подкл и откл адаптера USB типа VENDOR NKan=%d", n);
  const USBPassport winUsb = MakeUSBPassport(kWinUsbDecoderClassGuid, kVendor, kProductWinUsb, "USB", flag);
  int32_t rc = manager_->AddListener(this, &winUsb, 1);
  if (rc == -1) {
    LogAs(kD34LogClass, "USB_ManagerSubscription", "Не удалось оформить подписку NKan=%d", n);
    return 1;
  }
  // Set before the HID subscription is tried: if that one is refused the method returns 1, but
  // Close still removes the first subscription.
  subscribed_ = true;
  // The HID passport is registered only when the first AddListener returned 1. Any other result
  // except -1 ends here with success and the WinUSB subscription alone.
  if (rc == 1) {
    LogAs(kD34LogClass, "USB_ManagerSubscription",
          "Оформление подписки на события подкл и откл адаптера HID NKan=%d", n);
    const USBPassport hid = MakeUSBPassport(kHidClassGuid, kVendor, kProductHid, "HID", flag);
    rc = manager_->AddListener(this, &hid, 0);
    if (rc == -1) {
      LogAs(kD34LogClass, "USB_ManagerSubscription", "Не удалось оформить подписку HID NKan=%d", n);
      return 1;
    }
  }
  return RET_CODE_OK;
}

int32_t TDecoderD34::SubscribeProduct0053(const char* tag, uint8_t flag) {
  const int n = Nk(NKan);
  DbgPrintf(DebugFlag, tag, "Оформление подписки на события подкл и откл адаптера USB типа VENDOR NKan=%d",
            n);
  const USBPassport passport = MakeUSBPassport(kWinUsbDecoderClassGuid, kVendor, "0053", "USB", flag);
  if (manager_->AddListener(this, &passport, 1) == -1) {
    DbgPrintf(DebugFlag, tag, "Ошибка при взаимодействии с глобальным менеджером NKan=%d", n);
    return 1;
  }
  subscribed_ = true;
  return RET_CODE_OK;
}

std::shared_ptr<TUSB_Exchange> TDecoderD34::MakeHighSpeedLink() {
  return std::make_shared<TUSB_ExchangeHSP>(512, DebugFlag, static_cast<int32_t>(NKan), 512);
}

// Answers whether the device belongs to this channel by opening it on a temporary link. The name
// must match first; after that a DatchikID of 0, 0, 0 accepts the device without starting it,
// while for example 0, 0, 5 makes the method start it, read the service information and compare
// the ID. A failed start or read counts as not ours.
bool TDecoderD34::SerialExamination(const _AvailableDevice& device) {
  const int n = Nk(NKan);
  if (closing_) return false;
  // The examination opens its own link only while the channel holds none.
  if (!LinkAbsent()) return false;
  std::string name;
  bool created = false;
  const int32_t rc = AttachLink(device, &name, created);
  // With created false the installed link belongs to someone else, so the method leaves here and
  // does not reach the DropLink below, which would take that link away.
  if (rc != RET_CODE_OK || !created) {
    if (rc != RET_CODE_OK)
      LogAs(kD34LogClass, "SerialExamination", "Не удалось открыть USB устройство NKan=%d", n);
    return false;
  }
  LogAs(kD34LogClass, "SerialExamination", "Имя устройства = %s", name.c_str());
  bool ours = false;
  if (name != expectedDeviceName_) {
    LogAs(kD34LogClass, "SerialExamination", "Имя устройства не совпало с образцом");
  } else {
    LogAs(kD34LogClass, "SerialExamination", "Имя устройства совпало с образцом");
    if (Params->DatchikID[0] == 0 && Params->DatchikID[1] == 0 && Params->DatchikID[2] == 0) {
      LogAs(kD34LogClass, "SerialExamination", "Сравнение ID не требуется NKan=%d", n);
      ours = true;
    } else {
      LogAs(kD34LogClass, "SerialExamination", "Старт декодера NKan=%d", n);
      ServiceInfoBytes info{};
      if (DecoderStartQ7() != RET_CODE_OK) {
        LogAs(kD34LogClass, "SerialExamination", "Не удалось выполнить Старт декодера NKan=%d", n);
      } else {
        LogAs(kD34LogClass, "SerialExamination", "Чтение серийного номера NKan=%d", n);
        Stream.ClearServiceInfoFlags();
        if (ReadTransducerParametrs(info, nullptr) != RET_CODE_OK) {
          LogAs(kD34LogClass, "SerialExamination", "Не удалось выполнить чтение серийного номера NKan=%d", n);
        } else {
          LogAs(kD34LogClass, "SerialExamination", "Проверка серийного номера NKan=%d", n);
          // Only the first three bytes of the service information take part in the comparison.
          ours = CompareTransducerID(std::span<const uint8_t, 3>(info.data(), 3));
          LogAs(kD34LogClass, "SerialExamination",
                ours ? "Cерийный номер совпал" : "Cерийный номер НЕ совпал");
        }
        // The device started here is stopped again before the answer (DecoderOff, still set while
        // the channel holds no device, would make DecoderStop skip it).
        LogAs(kD34LogClass, "SerialExamination", "Остановка апп декодера NKan=%d", n);
        StopDevice();
      }
      // What the examination read is not the channel's reading of the service information: the
      // reading thread reads it again once the device is given to the channel.
      Stream.ClearServiceInfoFlags();
    }
  }
  // The temporary link goes whatever the answer was, so AdapterConnected finds the channel without
  // a link and opens the accepted device anew.
  DropLink();
  return ours;
}

// The created result is not looked at: a link that is already installed is kept and the device is
// marked as given on it.
void TDecoderD34::AdapterConnected(const _AvailableDevice& device, uint8_t) {
  const int n = Nk(NKan);
  if (closing_) return;
  bool created = false;
  if (AttachLink(device, nullptr, created) != RET_CODE_OK) {
    LogAs(kD34LogClass, "AdapterConnected", "Не удалось открыть USB устройство NKan=%d", n);
    return;
  }
  // In streaming mode no connect message is sent from here. The message carries
  // TimeReferencePoint, whereas the disconnect messages carry CurrentTime.
  if (StreamingMode == 0) {
    LogAs(kD34LogClass, "AdapterConnected", "Передать сообщение декодер подключился NKan=%d", n);
    NotifyMessageListeners(TimeReferencePoint.load(), MESSAGE_DECODER_ON, 0);
  }
  LogAs(kD34LogClass, "AdapterConnected", "Установка события подключения адаптера NKan=%d", n);
  Stream.AdapterJustConnected = 1;
  // The flag must be set before the event: WaitAdapter wakes on the event and then tests
  // DeviceGiven, and in the reverse order it could find no device and return a timeout.
  deviceGiven_ = true;
  connectionEvent_->Set();
}

void TDecoderD34::AdapterDisconnected(const _AvailableDevice&, uint8_t notConnected) {
  const int n = Nk(NKan);
  deviceGiven_ = false;
  // Called ahead of the branches so that the channel is marked in both cases. If a failed request
  // has already marked and announced the loss, wasOn is false and streaming mode sends no second
  // MESSAGE_DECODER_OFF.
  const bool wasOn = MarkDisconnected();
  if (notConnected) {
    LogAs(kD34LogClass, "AdapterDisconnected", "Передать сообщение декодер не подключен NKan=%d", n);
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_NOT_CONNECTED, 0);
  } else if (wasOn || StreamingMode == 0) {
    LogAs(kD34LogClass, "AdapterDisconnected", "Передать сообщение декодер отключился NKan=%d", n);
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
  }
  disconnectionEvent_->Set();
  // Comes after the messages and the event; closing the link releases a reading thread or request
  // still waiting on it.
  DropLink();
}

// ---- Opening and closing ---------------------------------------------------------------------------

void TDecoderD34::CreatePotokRead() {
  if (thread_) return;
  // The thread is created suspended (first argument true) and is started by AdoptThread once the
  // decoder owns it.
  AdoptThread(TPotokReadBASE::Create<TPotokReadD34>(true, DebugFlag, Params, NKan));
}

void TDecoderD34::AdoptThread(std::unique_ptr<TPotokReadD34> thread) {
  AdoptOwnedThread(thread_, std::move(thread));
}

int32_t TDecoderD34::ClosePotokRead() {
  return CloseOwnedThread(kD34LogClass, thread_);
}

// In streaming mode it returns RET_CODE_OK as soon as the subscription and the thread exist, even
// with no device attached; the thread does the bring-up. With streamingMode 0 it waits up to
// d34ConnectWaitMs for the device, then sets the clock and starts it in the calling thread.
int32_t TDecoderD34::Open(int64_t startCounter, uint8_t streamingMode) {
  const int n = Nk(NKan);
  LogAs(kD34LogClass, "Open", "Вход NKan=%d", n);
  // Needed for reopening: a previous Close left it true, and AdapterConnected ignores devices
  // while it is set.
  closing_ = false;
  BeginOpen(startCounter, streamingMode);
  // The events are reset before subscribing because a device that is already plugged in may be
  // reported during the subscription; a reset afterwards would wipe out that report.
  connectionEvent_->Reset();
  disconnectionEvent_->Reset();
  const int32_t rc = USB_ManagerSubscription(1);
  if (rc != RET_CODE_OK) return rc;
  if (streamingMode != 0) {
    CreatePotokRead();
    LogAs(kD34LogClass, "Open", "Выход NKan=%d", n);
    return RET_CODE_OK;
  }
  if (!connectionEvent_->Wait(NonNegativeMs(CurrentTimeouts().d34ConnectWaitMs))) return 1;
  LogAs(kD34LogClass, "Open", "USB Декодер подключился NKan=%d", n);
  if (SetClockAndStart(kD34LogClass) != RET_CODE_OK) return 1;
  // Cleared only after a successful start. Close sends DecoderStop only while this flag is 0.
  Params->DecoderOff = 0;
  return RET_CODE_OK;
}

// Connects to the device and no more: the clock is not set, measuring is not started and no
// reading thread is created. Both off flags are raised first, and DecoderOff falls only when the
// device has reported in time.
int32_t TDecoderD34::Open_Short() {
  const int n = Nk(NKan);
  closing_ = false;
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  Params->DecoderObject = this;
  connectionEvent_->Reset();
  if (USB_ManagerSubscription(0) != RET_CODE_OK) return 1;
  if (!connectionEvent_->Wait(NonNegativeMs(CurrentTimeouts().d34ConnectWaitMs))) {
    LogAs(kD34LogClass, "Open_Short", "Декодер не подключился за 1 сек NKan=%d", n);
    return 1;
  }
  LogAs(kD34LogClass, "Open_Short", "USB Декодер подключился NKan=%d", n);
  Params->DecoderOff = 0;
  return RET_CODE_OK;
}

// The order matters. The device is stopped while the link can still carry the request, then new
// devices are shut out, the link is dropped, the subscription is removed and the thread is joined.
int32_t TDecoderD34::Close() {
  std::lock_guard closeLock(closeLock_);
  const int n = Nk(NKan);
  LogAs(kD34LogClass, "Close", "Вход NKan=%d", n);
  TDecoderQ7::Close();
  if (!Params->DecoderOff && !LinkAbsent()) {
    LogAs(kD34LogClass, "Close", "Остановка апп декодера NKan=%d", n);
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = 0;
    DecoderStop(answer, length);
  }
  closing_ = true;  // from here on a reported device is not taken
  DropLink();
  // The exchange lets one call remove the subscription, so a repeated Close, such as the one from
  // the destructor, does not remove it twice.
  if (subscribed_.exchange(false)) {
    LogAs(kD34LogClass, "Close", "Удаление подписки на события подкл и откл адаптера NKan=%d", n);
    // Waits for a report in progress to this decoder; the manager itself lives on.
    manager_->RemoveListener(this);
  }
  DropLink();  // attached by a report that was in progress while the subscription went
  // Joined after the link is closed, since that ends a stream wait the thread may be in; joining
  // first could use up the stop rounds on that wait.
  ClosePotokRead();
  // The result is ignored: no disconnect message is sent from this point of closing.
  MarkDisconnected();
  LogAs(kD34LogClass, "Close", "Выход NKan=%d", n);
  return RET_CODE_OK;
}

// Counterpart of Open_Short: it drops the link and the subscription but sends no stop to the
// device and does not touch a reading thread. closing_ is set first and the link is dropped twice
// for the same reason as in Close.
int32_t TDecoderD34::Close_Short() {
  std::lock_guard closeLock(closeLock_);
  closing_ = true;
  DropLink();
  if (subscribed_.exchange(false)) manager_->RemoveListener(this);
  DropLink();
  return RET_CODE_OK;
}

// ---- Writing the transducer memory -----------------------------------------------------------------

int32_t TDecoderD34::ImportantOperationBeginPrepare() {
  // The self-measuring bit is remembered here and OR-ed back after the base call, so changes the
  // base call makes to other bits of StatusWord are kept.
  const uint16_t bit0 = static_cast<uint16_t>(Stream.StatusWord & q7::kStatusSelfMeasuring);
  ClearStatusBit0();  // so that the stop switches coil 0 off even on a self-measuring device
  LogAs(kD34LogClass, "ImportantOperationBeginPrepare", "Подготовка к записи в EEPROM");
  TDecoderQ7::ImportantOperationBeginPrepare();
  Stream.StatusWord = static_cast<uint16_t>(Stream.StatusWord | bit0);
  // Clears the flags of the service information read so far, because the memory it came from is
  // about to be rewritten.
  Stream.ClearServiceInfoFlags();
  return RET_CODE_OK;
}

// Restarts the device and its stream after the memory was written. It returns RET_CODE_OK even
// when a step fails; the failure shows in DatchikOff and DecoderOff, both set to 1.
int32_t TDecoderD34::ImportantOperationEndPrepare() {
  const int n = Nk(NKan);
  Stream.ClearServiceInfoFlags();
  const uint16_t bit0 = static_cast<uint16_t>(Stream.StatusWord & q7::kStatusSelfMeasuring);
  ClearStatusBit0();
  LogAs(kD34LogClass, "ImportantOperationEndPrepare", "Установка времени и старт декодера NKan=%d", n);
  if (DecoderStartQ7() != RET_CODE_OK) {
    LogAs(kD34LogClass, "ImportantOperationEndPrepare", "Не удалось выполнить полный старт декодера NKan=%d",
          n);
    Params->DatchikOff = 1;
    Params->DecoderOff = 1;
    return RET_CODE_OK;
  }
  Stream.StatusWord = static_cast<uint16_t>(Stream.StatusWord | bit0);
  LogAs(kD34LogClass, "ImportantOperationEndPrepare", "Установка режима потоковой передачи-1 NKan=%d", n);
  // The device is already running here, but without a stream the channel is of no use, so both off
  // flags are raised and the service information flags are cleared to have the bring-up repeated
  // from the start.
  if (StreamingTransferSet() != RET_CODE_OK) {
    LogAs(kD34LogClass, "ImportantOperationEndPrepare",
          "Не удалось установить режим потоковой передачи - повторяем все сначала NKan=%d", n);
    Params->DatchikOff = 1;
    Params->DecoderOff = 1;
    Stream.ClearServiceInfoFlags();
  }
  return RET_CODE_OK;
}

// The result is the code of Request, passed on unchanged. The answer is received into a local
// buffer and its contents are not handed to the caller.
int32_t TDecoderD34::SaveToEEPROM(const ServiceInfoBytes& info) {
  const int n = Nk(NKan);
  LogAs(kD34LogClass, "SaveToEEPROM", "Посылка запроса WRITE_TRANSDUCER_EEPROM");
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = Request(q7::WriteTransducerEepromPdu(info), answer, length);
  if (rc != RET_CODE_OK) {
    LogAs(kD34LogClass, "SaveToEEPROM", "Не удалось послать запрос WRITE_TRANSDUCER_EEPROM");
  } else {
    LogAs(kD34LogClass, "SaveToEEPROM", "Пополучен ответ на запрос WRITE_TRANSDUCER_EEPROM NKan=%d", n);
  }
  LogAs(kD34LogClass, "SaveToEEPROM", "Выход RetCode=%d", rc);
  return rc;
}
