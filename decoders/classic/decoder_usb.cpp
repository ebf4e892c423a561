/*
 * Runs the USB decoders: a device report opens the bulk device, and a reading thread starts the
 * unit and pulls its stream. The report side publishes the device under deviceLock_ and sets the
 * connection event; the thread wakes, runs FullDecoderStart and reads until the device goes, then
 * waits again. Requests and reads work on their own shared copy of the device, so closing only has
 * to abort it. Params->DecoderOff tells both sides whether the unit has been started. Open starts
 * the thread before subscribing, and Close joins it before the unit is stopped and the
 * subscription dropped.
 */
#include "decoders/classic/decoder_usb.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "decoders/classic/classic_commands.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/usb/usb_device_path.h"
#include "platform/thread_name.h"

namespace {

// A bulk transfer's result as the decoders see it: 0, 8 and 1 stay; 44 stays only while the caller
// is stopping (otherwise the device was closed under the transfer: 1); anything else is `other`.
int32_t TransferResult(int32_t rc, bool stopping, int32_t other) {
  // Example: code 44 on a request made outside the reading thread comes with stopping false, so it
  // becomes 1 and the caller sees a lost device rather than its own stop.
  switch (rc) {
    case RET_CODE_OK:
    case RET_CODE_INPUT_TIMEOUT:
    case RET_CODE_DECODER_OFF:
      return rc;
    case RET_CODE_END_POTOK:
      return stopping ? RET_CODE_END_POTOK : RET_CODE_DECODER_OFF;
    default:
      return other;
  }
}

}  // namespace

// ---- TPotokReadClassicUsb ----------------------------------------------------------------------------

TPotokReadClassicUsb::TPotokReadClassicUsb(uint8_t logFlag, DecoderParams* params, uint32_t nKan,
                                           const char* className, const char* threadName)
    : TPotokReadBASE(true, logFlag, params, nKan), className_(className), threadName_(threadName) {
  SetLogClassName(className);
}

int32_t TPotokReadClassicUsb::ReadFromDriver(int32_t& got, std::shared_ptr<TBulkUsbDevice>& device) {
  return ReadOnce(got, device);
}

// Each pass makes sure the unit is started, reads once and acts on the result. A lost device loops
// back to BringUp, which waits for the next one; an I/O error pauses and a timeout goes to
// Silence, both keeping the device. The loop ends on a stop request or when ProcessRead returns
// false.
void TPotokReadClassicUsb::Read() {
  platform::SetCurrentThreadName(threadName_);
  const int n = Nk(NKan);
  firstRead_ = true;
  record_ = DecoderDataRecord{};
  ReadStarted();
  Log("Read", "Вход NKan=%d", n);
  const char* reason = "Запрошен выход из потока Terminated NKan=%d";
  while (!Terminated()) {
    if (!BringUp()) {
      reason = "Запрошен выход из потока NKan=%d";
      break;
    }
    int32_t got = 0;
    std::shared_ptr<TBulkUsbDevice> device;
    const int32_t rc = ReadFromDriver(got, device);
    if (rc == RET_CODE_END_POTOK) {
      reason = "Запрошен выход из потока NKan=%d";
      break;
    }
    if (rc == RET_CODE_DECODER_OFF) {
      // DeviceGone sets DecoderOff, and that is what makes BringUp wait on the next pass instead
      // of returning at once.
      DeviceGone(device);
      AfterDeviceGone();
      continue;
    }
    if (rc == RET_CODE_IO_ERROR) {
      if (!IoError(EventTime())) break;
      continue;
    }
    if (rc == RET_CODE_INPUT_TIMEOUT) {
      Silence();
      continue;
    }
    if (rc != RET_CODE_OK) continue;
    IoOk();
    // The first good read after Open or a lost device clears the flag and calls TransducerBack
    // before the data is processed, so this happens once per loss and not once per read.
    if (Params->DatchikOff) {
      Params->DatchikOff = 0;
      TransducerBack();
    }
    if (!ProcessRead(std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(got)))) break;
  }
  Log("Read", reason, n);
  Log("Read", "Выход из потока %s", className_);
}

TPotokReadClassicUsb::~TPotokReadClassicUsb() {
  // The thread runs this class's Read, so it must be joined while this part of the object still
  // exists.
  JoinNow();
}

TDecoderUSB& TPotokReadClassicUsb::Usb() const {
  // The cast is unchecked: a thread of this class may only be attached to a TDecoderUSB.
  return *static_cast<TDecoderUSB*>(Decoder());
}

int32_t TPotokReadClassicUsb::StopPotok() {
  const Timeouts& t = CurrentTimeouts();
  return StopAndJoin(
      t.threadStopRounds, t.threadStopRoundMs, "Ожидание завершения потока чтения данных NKAN=%d",
      "Не удалось завершить поток чтения данных NKAN=%d", "Есть завершение потока чтения данных NKAN=%d");
}

// Returns true once the unit is started, at once if DecoderOff is already 0, and false when a stop
// was requested. A first attempt waits without limit for a connection or a stop; after a failed
// start with the device still open it only pauses and tries again.
bool TPotokReadClassicUsb::BringUp() {
  const int n = Nk(NKan);
  TDecoderUSB& d = Usb();
  bool retry = false;
  while (Params->DecoderOff) {
    if (Terminated()) return false;
    if (retry) {
      // The start failed on a device that is still plugged in: no new arrival will come for it.
      if (!PauseWithTest(NonNegativeMs(CurrentTimeouts().readLoopPauseMs))) return false;
    } else {
      Log("Read", "Если декодер не подключен - Ожидание подключения USB устройства NKan=%d", n);
      platform::Event* events[2] = {&d.ConnectionEvent(), &StopEvent()};
      // Index 0 is the connection event; any other result is taken as a stop.
      if (platform::WaitAny(events, platform::kInfinite) != 0) {
        Log("Read", "Запрошен выход из потока NKan=%d", n);
        return false;
      }
      Log("Read", "USB адаптер подключился NKan=%d", n);
    }
    Log("Read", "Установка времени и старт декодера NKan=%d", n);
    if (d.FullDecoderStart() != RET_CODE_OK) {
      Log("Read", "Не удалось выполнить полный старт декодера NKan=%d", n);
      // If the device went away during the start, retry is false and the loop goes back to waiting
      // for a connection.
      retry = d.DeviceOpen();
      continue;
    }
    retry = false;
    // Cleared before the listeners are told, so a listener that calls ShortDecoderStop from this
    // message is not turned away with RET_CODE_DECODER_OFF.
    Params->DecoderOff = 0;
    d.Reconnection = 1;
    d.NotifyMessageListeners(d.TimeReferencePoint.load(), MESSAGE_DECODER_ON, 0);
  }
  return true;
}

int32_t TPotokReadClassicUsb::ReadOnce(int32_t& got, std::shared_ptr<TBulkUsbDevice>& device) {
  got = 0;
  // The copy is also handed to the caller, so that DeviceGone closes exactly the device this read
  // used. No device counts as a lost one.
  device = Usb().Device();
  if (!device) return RET_CODE_DECODER_OFF;
  const int32_t rc =
      device->ReadStream(buffer_, got, NonNegativeMs(CurrentTimeouts().classicUsbReadMs), &StopEvent());
  // An aborted read ends differently by cause: with a stop pending it stays RET_CODE_END_POTOK and
  // ends the thread, while a device closed by a disconnection report becomes RET_CODE_DECODER_OFF
  // and leads to a new wait.
  const int32_t result = TransferResult(rc, Terminated() || StopEvent().IsSet(), RET_CODE_IO_ERROR);
  if (result == RET_CODE_IO_ERROR) {
    Log("ReadFromDriver", "Ошибка завершения операции IOCTL_BULKUSB_READ. KodOsh=%.08x",
        static_cast<unsigned>(rc));
  }
  return result;
}

void TPotokReadClassicUsb::DeviceGone(const std::shared_ptr<TBulkUsbDevice>& device) {
  Log("Read", "Декодер отключился");
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  // By now a report may already have put a new device in place; the conditional close leaves that
  // one alone.
  if (device) Usb().CloseUSBDeviceIf(device);
}

// Listeners get one message for a run of errors: while ioErrorReported_ is set, further errors
// only pause. Returns false when the pause was cut short by a stop, which ends Read.
bool TPotokReadClassicUsb::IoError(double time) {
  if (!ioErrorReported_) {
    ioErrorReported_ = true;
    Log("Read", "Ошибка ввода-вывода");
    Log("Read", "NKan=%d Передать сообщение Ошибка ввода-вывода", Nk(NKan));
    Decoder()->NotifyMessageListeners(time, MESSAGE_IO_ERROR, 0);
  }
  return PauseWithTest(NonNegativeMs(CurrentTimeouts().ioErrorPauseMs));
}

// ---- TDecoderUSB -------------------------------------------------------------------------------------

TDecoderUSB::TDecoderUSB(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, const char* product,
                         TUSB_Manager* manager)
    : TDecoder(nKan, debugFlag, params),
      product_(product),
      manager_(manager ? manager : GetUsbManager(debugFlag)),
      connectionEvent_(SozdEvent("ConnectionEvent", static_cast<int32_t>(nKan))),
      disconnectionEvent_(SozdEvent("DisconnectionEvent", static_cast<int32_t>(nKan))) {
  SamplesPerBlock = 12;
  // The constructor accepts null params and then averages by 1, but Open writes through Params and
  // needs it set.
  AveragingFactor = params ? params->AveragingFactor : 1;
}

TDecoderUSB::~TDecoderUSB() {
  // The classes above close the channel while their parts still exist; this only catches the rest.
  std::lock_guard lock(threadLock_);
  if (thread_) thread_->StopPotok();
  if (endedThread_) endedThread_->StopPotok();
}

void TDecoderUSB::LogUsb(const char* operation, const char* format, ...) const {
  if (!DebugFlag) return;
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, "TDecoderUSB", operation, format, args);
  va_end(args);
}

// Returns a shared copy, so a transfer started on it keeps the object alive even if the channel
// closes the device meanwhile.
std::shared_ptr<TBulkUsbDevice> TDecoderUSB::Device() {
  std::lock_guard lock(deviceLock_);
  return device_;
}

std::string TDecoderUSB::DevicePath() {
  std::lock_guard lock(deviceLock_);
  return devicePath_;
}

// The raw pointer is good only until the thread is closed; the lock covers just the fetch.
TPotokReadBASE* TDecoderUSB::Thread() {
  std::lock_guard lock(threadLock_);
  return thread_.get();
}

// Opens the device at path and makes it the channel's. An empty path or a failed open gives
// RET_CODE_DECODER_OFF. The same path, compared without case, keeps the device already held, so a
// repeated report does not interrupt a running stream.
int32_t TDecoderUSB::CreateUSBDevice(const std::string& path) {
  const int n = Nk(NKan);
  if (path.empty()) {
    LogUsb("CreateUSBDevice", "Для этого канала устройство не найдено NKan=%d", n);
    return RET_CODE_DECODER_OFF;
  }
  {
    std::lock_guard lock(deviceLock_);
    if (device_ && EqualNoCase(devicePath_, path)) return RET_CODE_OK;
  }
  // A device of another path (one refused, or gone) is never used for this one.
  CloseUSBDevice();
  LogUsb("CreateUSBDevice", "Создание устройства NKan=%d", n);
  usb::UsbStatus status = usb::UsbStatus::Ok;
  std::unique_ptr<TBulkUsbDevice> opened = TBulkUsbDevice::Open(path, &status);
  if (!opened) {
    LogUsb("CreateUSBDevice", "Не удалось открыть файл-устройство NKan=%d (%s)", n,
           usb::UsbStatusText(status));
    return RET_CODE_DECODER_OFF;
  }
  std::shared_ptr<TBulkUsbDevice> device(std::move(opened));
  // Records of an earlier run (an examination started and stopped the unit) would come first, with
  // that run's clock: they are not this run's data.
  if (const int64_t dropped = device->DropWaitingStream()) {
    LogUsb("CreateUSBDevice", "Отброшены данные прежнего запуска Bytes=%lld NKan=%d",
           static_cast<long long>(dropped), n);
  }
  {
    std::lock_guard lock(deviceLock_);
    // Close sets closing_ and then calls CloseUSBDevice, which takes this same lock. So either
    // closing_ is seen here and the new device is aborted, or the device is published first and
    // that later call removes it.
    if (!closing_) {
      device_ = device;
      devicePath_ = path;
      LogUsb("CreateUSBDevice", "Устройство успешно создано DEHandle=%p NKan=%d",
             static_cast<void*>(device.get()), n);
      return RET_CODE_OK;
    }
  }
  device->Abort();
  return RET_CODE_DECODER_OFF;
}

void TDecoderUSB::CloseUSBDevice() {
  std::shared_ptr<TBulkUsbDevice> device;
  {
    std::lock_guard lock(deviceLock_);
    // Detached under the lock but aborted outside it, so other threads asking for the device are
    // not held up by the abort.
    device = std::move(device_);
    device_.reset();
    devicePath_.clear();
  }
  // Transfers in flight end now; the handle closes with the last copy.
  if (device) device->Abort();
}

// Closes the device only if it is still the channel's current one. The argument must not be null,
// as Abort is called on it.
void TDecoderUSB::CloseUSBDeviceIf(const std::shared_ptr<TBulkUsbDevice>& device) {
  {
    std::lock_guard lock(deviceLock_);
    if (device_ != device) return;
    device_.reset();
    devicePath_.clear();
  }
  device->Abort();
}

// Sends one control request on the current device. Results are 0, RET_CODE_INPUT_TIMEOUT,
// RET_CODE_DECODER_OFF, RET_CODE_END_POTOK when the calling reading thread is being stopped, or -1
// for other failures. bytesReturned is zeroed first, so it is 0 when no device is held.
int32_t TDecoderUSB::DoIoControl(uint8_t function, std::span<const uint8_t> input, std::span<uint8_t> output,
                                 int32_t& bytesReturned) {
  bytesReturned = 0;
  const int n = Nk(NKan);
  std::shared_ptr<TBulkUsbDevice> device = Device();
  if (!device) {
    LogUsb("DoIoControl", "ETHandle == INVALID_HANDLE_VALUE - Выход NKan=%d", n);
    return RET_CODE_DECODER_OFF;
  }
  // On the reading thread its stop ends the wait; elsewhere the time limits do.
  TPotokReadBASE* current = TPotokReadBASE::Current();
  platform::Event* cancel = current ? &current->StopEvent() : nullptr;
  const int32_t rc = device->DoIoControl(function, input, output, bytesReturned, cancel);
  const int32_t result = TransferResult(rc, cancel && cancel->IsSet(), -1);
  if (result == -1) LogUsb("DoIoControl", "Ошибка ввода-вывода-2 - Выход NKan=%d Kod=%d", n, rc);
  return result;
}

// The first request byte is the command, and functionOf turns it into the control function number.
// Both lengths are 0 on every failure.
int32_t TDecoderUSB::TransferRequest(uint8_t (*functionOf)(uint8_t), std::span<const uint8_t> request,
                                     std::span<uint8_t> answer, int32_t& answerLength, IoOutput& output) {
  answerLength = 0;
  output.size = 0;
  if (!DeviceOpen()) return RET_CODE_DECODER_OFF;
  if (request.empty()) return RET_CODE_DATA_DISTORSION;
  int32_t got = 0;
  const int32_t rc = DoIoControl(functionOf(request[0]), request, output.bytes, got);
  if (rc != RET_CODE_OK) return rc;
  output.size = static_cast<size_t>(std::max(got, 0));
  // The caller's answer is cut to its buffer while output keeps the full size: 70 bytes received
  // into a 64-byte answer give answerLength 64 and output.size 70.
  const size_t n = std::min(output.size, answer.size());
  std::copy_n(output.bytes.begin(), n, answer.begin());
  answerLength = static_cast<int32_t>(n);
  return RET_CODE_OK;
}

// ---- Subscription and the device reports -----------------------------------------------------------

int32_t TDecoderUSB::ExamineServiceInformation(ServiceInfoBytes& info) {
  return ReadTransducerParametrs(info, nullptr);
}

// Decides whether a plugged-in unit is this channel's: opens it, starts it briefly, reads the
// service information and compares its first three bytes through CompareTransducerID. Any failed
// step means no. Whatever the verdict, the device is closed again before returning, and
// AdapterConnected opens it anew.
bool TDecoderUSB::SerialExamination(const _AvailableDevice& device) {
  const int n = Nk(NKan);
  if (closing_) return false;
  LogUsb("SerialExamination", "Проверка серийного номера NKan=%d", n);
  if (CreateUSBDevice(std::string(UsbText(device.DevicePath))) != RET_CODE_OK) {
    LogUsb("SerialExamination", "Не удалось открыть USB устройства NKan=%d", n);
    return false;
  }
  bool ours = false;
  LogUsb("SerialExamination", "Короткий старт декодера NKan=%d", n);
  // The stop belongs to the branch where the start succeeded; it also runs when the service
  // information could not be read.
  if (ShortDecoderStart() != RET_CODE_OK) {
    LogUsb("SerialExamination", "Не удалось выполнить короткий старт декодера NKan=%d", n);
  } else {
    LogUsb("SerialExamination", "Чтение служебной информации NKan=%d", n);
    ServiceInfoBytes info{};
    if (ExamineServiceInformation(info) != RET_CODE_OK) {
      LogUsb("SerialExamination", "Не удалось выполнить чтение служебной информации NKan=%d", n);
    } else {
      LogUsb("SerialExamination", "Проверка серийного номера NKan=%d", n);
      ours = CompareTransducerID(std::span<const uint8_t, 3>(info.data(), 3));
    }
    // The unit started here is stopped whatever DecoderOff says (it is set while no device is held).
    StopDevice();
  }
  // What the examination read is not the channel's reading: the thread reads it again.
  EstID = 0;
  // The device is opened again when it is given to the channel; a refused one is never kept.
  CloseUSBDevice();
  return ours;
}

void TDecoderUSB::AdapterConnected(const _AvailableDevice& device, uint8_t) {
  const int n = Nk(NKan);
  if (closing_) return;
  if (CreateUSBDevice(std::string(UsbText(device.DevicePath))) != RET_CODE_OK) {
    LogUsb("AdapterConnected", "Не удалось открыть USB устройства NKan=%d", n);
    return;
  }
  NeverConnected = 0;
  // Set last: the thread wakes on it and goes straight to FullDecoderStart, which needs the device
  // already in place.
  connectionEvent_->Set();
}

void TDecoderUSB::AdapterDisconnected(const _AvailableDevice&, uint8_t) {
  // The exchange makes the "not connected" message possible only once per Open and only if no
  // device was taken before; later reports give MESSAGE_DECODER_OFF.
  if (NeverConnected.exchange(0)) {
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_NOT_CONNECTED, 0);
  } else {
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
  }
  // Aborts a read in progress, which the reading thread then sees as a lost device.
  CloseUSBDevice();
  disconnectionEvent_->Set();
}

// ---- Opening and closing ---------------------------------------------------------------------------

void TDecoderUSB::CreatePotokRead() {
  std::lock_guard lock(threadLock_);
  if (thread_) return;
  // A thread that was closed from its own listener call is still waiting to be joined; that is
  // done before a new one is made.
  if (endedThread_) {
    endedThread_->StopPotok();
    endedThread_.reset();
  }
  thread_ = MakePotokRead();
  // Published before Start, so the pointer is already set when the thread begins to run.
  PotokRead = thread_.get();
  thread_->Start();
}

// Stops the reading thread; without one it returns 0. On the reading thread itself it only
// requests the stop and parks the object in endedThread_, to be joined by the next CreatePotokRead
// or the destructor.
int32_t TDecoderUSB::ClosePotokRead() {
  std::lock_guard lock(threadLock_);
  if (!thread_) return RET_CODE_OK;
  if (thread_->IsCurrentThread()) {
    // Closed from a listener call on the reading thread: it cannot join itself.
    thread_->RequestStop();
    endedThread_ = std::move(thread_);
    PotokRead = nullptr;
    return RET_CODE_OK;
  }
  const int32_t rc = thread_->StopPotok();  // joins whatever it returns
  thread_.reset();
  PotokRead = nullptr;
  return rc;
}

int32_t TDecoderUSB::Open(int64_t startCounter, uint8_t streamingMode) {
  const int n = Nk(NKan);
  LogUsb("Open", "Вход NKan=%d", n);
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  closing_ = false;
  closed_.Reset();
  // Starting as off is what makes the new thread wait in BringUp for a device.
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  Params->DecoderObject = this;
  EstID = 0;
  connectionEvent_->Reset();
  disconnectionEvent_->Reset();
  LogUsb("Open", "Оформление подписки на события подкл и откл адаптера NKan=%d", n);
  // One non-zero byte is enough: an ID of 0, 0, 5 passes 1 in the passport, and 0, 0, 0 passes 0.
  const bool filter = Params->DatchikID[0] != 0 || Params->DatchikID[1] != 0 || Params->DatchikID[2] != 0;
  const USBPassport passport =
      MakeUSBPassport(kClassicUsbClassGuid, kVendor, product_, "USB", filter ? 1 : 0);
  NeverConnected = 1;
  Reconnection = 1;
  // The thread first, so that a device handed over during the subscription is taken at once.
  CreatePotokRead();
  const int32_t rc = manager_->AddListener(this, &passport, 0);
  if (rc == -1) {
    LogUsb("Open", "Не удалось оформить подписку NKan=%d", n);
    return classic::kSubscriptionFailed;
  }
  subscribed_ = true;
  LogUsb("Open", "Выход NKan=%d", n);
  return RET_CODE_OK;
}

int32_t TDecoderUSB::Close_Short() {
  // The stop command goes out only to a started unit on an open device, so DecoderOff must still
  // hold its real value here; Close sets it to 1 only afterwards.
  if (!Params->DecoderOff && DeviceOpen()) {
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = 0;
    DecoderStop(answer, length);
  }
  LogUsb("Close_Short", "Если устройство было открыто - закрытие хендла устройства NKan=%d", Nk(NKan));
  CloseUSBDevice();
  return RET_CODE_OK;
}

int32_t TDecoderUSB::Close() {
  std::lock_guard closeLock(closeLock_);
  const int n = Nk(NKan);
  TDecoder::Close();
  closed_.Set();
  // The thread goes first, so that it neither reads during the stop command nor starts the unit
  // again after it.
  ClosePotokRead();
  Close_Short();
  closing_ = true;  // from here on no device is taken
  // The exchange lets a repeated Close skip the removal, and a Close after a failed subscription
  // too.
  if (subscribed_.exchange(false)) {
    LogUsb("Close", "Удаление подписки на события подкл и откл адаптера NKan=%d", n);
    // Waits for a report in progress to this decoder.
    manager_->RemoveListener(this);
  }
  CloseUSBDevice();  // opened by a report that was in progress meanwhile
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  return RET_CODE_OK;
}

int32_t TDecoderUSB::ImportantOperationBeginPrepare() {
  // Joined before the base prepares the operation; the matching End call finishes the base part
  // first and only then makes a new thread.
  ClosePotokRead();
  return TDecoder::ImportantOperationBeginPrepare();
}

int32_t TDecoderUSB::ImportantOperationEndPrepare() {
  const int32_t rc = TDecoder::ImportantOperationEndPrepare();
  CreatePotokRead();
  return rc;
}

void TDecoderUSB::CalculateNewTimeReferencePoint() {
  double now = 0;
  GetComputerTime(now);
  // Reuses the delivery time measured by the first full start: computer time 100.000 s with a
  // delivery of 0.002 s gives 100.002.
  TimeReferencePoint = now + DeliveryTime.load();
  LogUsb("CalculateNewTimeReferencePoint", "+++++++++++++++ NewTimeReferencePoint=%0.6f NKan=%d",
         TimeReferencePoint.load(), Nk(NKan));
}

// Sets the clock, then starts the unit; a failed clock setting returns its code without starting.
// A zero TimeReferencePoint means no reference yet, so SetPreciseCurrentTime supplies both the
// reference and the delivery time, stored only on success. Later starts, such as after a
// reconnection, compute the reference from them.
int32_t TDecoderUSB::FullDecoderStart() {
  const int n = Nk(NKan);
  int32_t rc = RET_CODE_OK;
  if (TimeReferencePoint.load() != 0) {
    CalculateNewTimeReferencePoint();
    rc = SetDecoderCurrentTime(TimeReferencePoint.load());
  } else {
    double reference = 0;
    double delivery = 0;
    rc = SetPreciseCurrentTime(reference, delivery);
    if (rc == RET_CODE_OK) {
      TimeReferencePoint = reference;
      DeliveryTime = delivery;
    }
  }
  if (rc != RET_CODE_OK) {
    LogUsb("FullDecoderStart", "Не удалось установить время декодера Kod=%d NKan=%d", rc, n);
    return rc;
  }
  const ChannelValues v = GetChannelValues();
  return DecoderStart(StreamingMode, v.AveragingFactor, v.SpeedMeasurementPeriod, v.Popravka,
                      Params->VneshnDatchSkor);
}

int32_t TDecoderUSB::ShortDecoderStart() {
  // The clock is set to 0 and TimeReferencePoint is left untouched, so an examination does not
  // disturb the channel's time reference.
  const int32_t rc = SetDecoderCurrentTime(0);
  if (rc != RET_CODE_OK) return rc;
  const ChannelValues v = GetChannelValues();
  return DecoderStart(StreamingMode, v.AveragingFactor, v.SpeedMeasurementPeriod, v.Popravka,
                      Params->VneshnDatchSkor);
}

int32_t TDecoderUSB::ShortDecoderStop() {
  if (Params->DecoderOff) return RET_CODE_DECODER_OFF;
  LogUsb("ShortDecoderStop", "Остановка апп декодера NKan=%d", Nk(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return DecoderStop(answer, length);
}

void TDecoderUSB::SignalConnectionEvent() {
  // Wakes a thread waiting in BringUp just as a connection report does, but opens no device
  // itself.
  connectionEvent_->Set();
}
