/*
 * Carries requests and answers between callers and a USB decoder over three kinds of link. Opening
 * takes the list lock, opens the device and, as its last step, starts a background reader that
 * loops over ReadBlock, cuts each block into messages and passes them on for delivery. The FSP
 * link differs: its senders read their own answers from a separate pipe while they hold the lock,
 * and keep account of answers still owed. Close sets the stop event first, which ends transfers in
 * progress, and the transport is released under the same lock.
 */
#include "links/usb_exchange.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/dbg_print.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

using usb::UsbStatus;

namespace {

constexpr const char* kReaderTag = "TBackgroundReader::Execute";
constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr uint8_t kProductStringIndex = 2;
// More than the 255 bytes that a string descriptor can declare.
constexpr int32_t kStringDescriptorBuffer = 300;

// For the log lines whose conversions ("%02.x") the compiler's format check refuses.
void LogUnchecked(uint8_t flag, const char* tag, const char* format, ...) {
  // Returns before any formatting, so a disabled log costs almost nothing.
  if (flag == 0) return;
  char text[1000];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DbgPrintText(flag, tag, text);
}

unsigned HandleText(const void* handle) {
  // Keeps the low 32 bits, which is what the "%.08x" of the log lines prints; on a 64-bit system
  // the text is not the full pointer.
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace

// ---- Block cutting -------------------------------------------------------------------------------

UsbBlockCut CutUsbBlock(std::span<const uint8_t> block, int32_t packetSize, int32_t dataOffset) {
  UsbBlockCut cut;
  const int32_t count = static_cast<int32_t>(std::min<size_t>(block.size(), 0x7fffffff));
  if (count == 0 || dataOffset < 0) return cut;

  // A block of whole packets holds one message per packet, and the message code is not looked at.
  // With packets of 65 and an offset of 1, a block of 130 bytes gives the spans {1, 64} and {66,
  // 64}.
  if (packetSize > 0 && count % packetSize == 0) {
    const int32_t length = packetSize - dataOffset;
    // An offset that uses up the packet leaves no room for a message.
    if (length <= 0) return cut;
    for (int32_t packet = 0; packet < count; packet += packetSize) {
      cut.Messages.push_back({packet + dataOffset, length});
    }
    return cut;
  }

  // Otherwise the messages follow one another, each with dataOffset bytes in front, and its code
  // and bytes must tell the length.
  int32_t position = dataOffset;
  while (position < count) {
    const std::span<const uint8_t> rest = block.subspan(static_cast<size_t>(position));
    const int32_t length = CalculateAnswerLength(LinkKind::Usb, rest);
    const int32_t available = count - position;
    // Without a usable length the start of the next message is unknown, so the rest of the block
    // is dropped; messages cut before this point are kept.
    if (length == 0 || length == kAnswerNeedsMoreBytes || length > available) {
      cut.Drop = length == 0
                     ? UsbBlockDrop::UnknownCode
                     : (length == kAnswerNeedsMoreBytes ? UsbBlockDrop::Short : UsbBlockDrop::Oversized);
      cut.DropOffset = position;
      // Keeps a negative marker out of the length, which is logged as an unsigned number.
      cut.DropLength = std::max(length, 0);
      return cut;
    }
    cut.Messages.push_back({position, length});
    // Steps over the message and the bytes in front of the next one: with an offset of 1, a
    // message of 5 at position 1 puts the next at 7.
    position += length + dataOffset;
  }
  return cut;
}

// Byte 0 is the declared length, byte 1 the type, and UTF-16 little-endian characters follow. 08
// 03 44 00 33 00 34 00 has length 8, hence three characters: "D34".
std::string UsbStringDescriptorText(std::span<const uint8_t> descriptor) {
  if (descriptor.size() < 2) return {};
  // The smaller of the declared and the received length is used, so a wrong length byte cannot
  // lead past the data.
  const size_t length = std::min<size_t>(descriptor.size(), descriptor[0]);
  if (length < 2) return {};
  std::string text;
  const size_t characters = (length - 2) / 2;
  for (size_t k = 0; k < characters; ++k) {
    // Only the low byte of a character is looked at; from 0x80 on it becomes "?".
    const uint8_t low = descriptor[2 + 2 * k];
    text.push_back(low < 0x80 ? static_cast<char>(low) : '?');
  }
  return text;
}

// ---- TBackgroundReader ---------------------------------------------------------------------------

int32_t TBackgroundReader::Execute() {
  DbgPrintf(logFlag_, kReaderTag, "Вход NKan=%d", number_);
  int32_t end = RET_CODE_END_POTOK;
  // InputPending trusts this flag: while it is false no input is expected from the reader, so it
  // is cleared during error pauses and at the end.
  link_.readerReading_.store(true);
  for (;;) {
    // Cleared at the top of each round, so it stays set until the whole block has been delivered
    // and the round noted.
    link_.readerDelivering_.store(false);
    if (link_.ThreadTerminate()) break;
    int32_t count = 0;
    const UsbStatus status = link_.ReadBlock(link_.buffer_.data(), &count);
    if (status == UsbStatus::Ok) {
      if (count > 0) {
        // Set before the first message goes out: the device no longer holds these bytes, and
        // InputPending would otherwise report nothing while they are still being delivered.
        link_.readerDelivering_.store(true);
        DeliverBlock(std::min(count, link_.bufferSize_));
        link_.NoteReaderRound();
      }
      continue;
    }
    if (status == UsbStatus::Cancelled) break;  // the stop event, or the pipe was aborted
    // A time-out is no failure: it leads back to the stop test and the next read.
    if (status == UsbStatus::Timeout) continue;
    link_.readerReading_.store(false);
    DbgPrintf(logFlag_, kReaderTag, "Ошибка-1 ввода-вывода при чтении USB-устр KodOsh=%.08x\r\nТекст=%s",
              usb::UsbStatusCode(status), usb::UsbStatusText(status));
    // Only a vanished device ends the reader for good. After other errors the waiters are
    // released, and the reading goes on after a pause.
    if (status == UsbStatus::NoDevice) {
      end = RET_CODE_DECODER_OFF;
      link_.GeneralAnswer(end);
      link_.ClearAnswers();
      // A wait begun after this point would have nobody to end it: until the link is closed,
      // every new waiter is released with 1 as well.
      while (link_.PauseWithTest(CurrentTimeouts().usbPollSliceMs)) {
        if (link_.WaitingCount() > 0) link_.GeneralAnswer(end);
      }
      break;
    }
    link_.GeneralAnswer(RET_CODE_IO_ERROR);
    // A false result ends the loop without another read.
    if (!link_.PauseWithTest(CurrentTimeouts().usbReadRetryMs)) break;
    link_.readerReading_.store(true);
  }
  link_.readerReading_.store(false);
  link_.readerDelivering_.store(false);
  // The value of end tells the two ways out apart: only the branch for a vanished device changes
  // it.
  if (end == RET_CODE_DECODER_OFF) {
    DbgPrintf(logFlag_, kReaderTag, "Устройство отключилось NKan=%d", number_);
  } else {
    DbgPrintf(logFlag_, kReaderTag, "Запрошен выход из потока NKan=%d", number_);
  }
  DbgPrintf(logFlag_, kReaderTag, "Выход из потока TWinUSBExchange");
  return end;
}

void TBackgroundReader::DeliverBlock(int32_t count) {
  const uint8_t* block = link_.buffer_.data();
  int32_t offset = 0;
  // Called only for the offset it stores: 1 for HID, where the report identifier comes first, and
  // 0 for the base version.
  link_.DataOffset(0, &offset);
  const UsbBlockCut cut =
      CutUsbBlock(std::span<const uint8_t>(block, static_cast<size_t>(count)), link_.packetSize_, offset);
  for (const UsbMessageSpan& m : cut.Messages) {
    const uint8_t* message = block + m.Offset;
    // The low seven bits are the command and bit 0x80 is a flag: 0xC3 is command 67 with the flag
    // set.
    const int32_t command = message[0] & 0x7F;
    if (message[0] == 65 && m.Length == 1) {
      DbgPrintf(logFlag_, kReaderTag, "Принят ответ на команду WRITE_TRANSDUCER_EEPROM");
    }
    const TUSB_Exchange::Delivery delivery = link_.DeliverMessage(message, m.Length);
    if (delivery == TUSB_Exchange::Delivery::ToWaiter && (command == 67 || command == 68)) {
      const unsigned priznak = message[0] & 0x80;
      // The code is a signed byte, so 0xFF is logged as -1. It is read only when the flag is set
      // and the message has a second byte.
      const int32_t code = priznak && m.Length > 1 ? static_cast<int8_t>(message[1]) : 0;
      DbgPrintf(logFlag_, kReaderTag, "Найден запрос для ответа Command=%u Priznak=%u RetCode=%d",
                static_cast<unsigned>(command), priznak, code);
    }
  }
  // Reached after delivery, so the log names only the remainder that could not be cut.
  switch (cut.Drop) {
    case UsbBlockDrop::None:
      break;
    case UsbBlockDrop::UnknownCode:
      LogUnchecked(logFlag_, kReaderTag, "Не наш код команды %02.x Len1=%u, BlockLength=%u Offset=%u",
                   block[cut.DropOffset], 0u, static_cast<unsigned>(count),
                   static_cast<unsigned>(cut.DropOffset));
      break;
    case UsbBlockDrop::Short:
    case UsbBlockDrop::Oversized:
      LogUnchecked(logFlag_, kReaderTag,
                   "Сообщение не помещается в блок Код команды %02.x Len1=%u, BlockLength=%u Offset=%u",
                   block[cut.DropOffset], static_cast<unsigned>(cut.DropLength), static_cast<unsigned>(count),
                   static_cast<unsigned>(cut.DropOffset));
      break;
  }
}

// ---- TUSB_Exchange -------------------------------------------------------------------------------

TUSB_Exchange::TUSB_Exchange(std::string className, int32_t bufferSize, uint8_t logFlag, int32_t number,
                             int32_t packetSize, usb::IUsbBackend* backend)
    : TLinkBase(std::move(className), number, logFlag),
      backend_(backend ? *backend : usb::CurrentUsbBackend()),
      packetSize_(std::max(packetSize, 1)),
      bufferSize_(std::max(bufferSize, packetSize_)),
      buffer_(static_cast<size_t>(bufferSize_)) {}

// Does nothing more when a derived destructor has closed the link already, since closed_ is then
// set.
TUSB_Exchange::~TUSB_Exchange() {
  Close();
}

int32_t TUSB_Exchange::CreateUSBDevice(const std::string&, std::string*) {
  return 0;
}

// Takes the lock because opening and CloseTransport change device_ under it.
bool TUSB_Exchange::DeviceOpen() const {
  platform::CsLock lock(ListLock());
  return device_ != nullptr;
}

void TUSB_Exchange::CloseUSBDevice() {
  device_.reset();
}

void TUSB_Exchange::ReleaseInterface() {}

// The stop event serves as the cancel event, so a write in progress ends as Cancelled when the
// link closes.
UsbStatus TUSB_Exchange::WriteRequestBlock(const uint8_t* bytes, int32_t length, int32_t* written) {
  *written = 0;
  if (!device_) return UsbStatus::NoDevice;
  return device_->WritePipe(requestPipe_, bytes, length, written, CurrentTimeouts().usbWriteMs, &StopEvent());
}

UsbStatus TUSB_Exchange::ReadBlock(uint8_t*, int32_t* count) {
  *count = 0;
  return UsbStatus::BadArgument;
}

// Reports how many bytes stand before each message and where the data of a given position begins;
// in this version the data starts at once.
int32_t TUSB_Exchange::DataOffset(int32_t position, int32_t* offset) const {
  *offset = 0;
  return position;
}

int32_t TUSB_Exchange::Close() {
  // The exchange lets one caller through. A second caller gets 0 at once, perhaps before the first
  // has finished closing.
  if (closed_.exchange(true)) return 0;
  // Ends the transfers of senders at once (an FSP sender holds the lock while it reads), also
  // when no reader runs.
  StopEvent().Set();
  Log("Close", "Завершение работы PRequests->Count=%u", static_cast<unsigned>(WaitingCount()));
  return TLinkBase::Close();
}

int32_t TUSB_Exchange::AnswerWaitMs() const {
  const int32_t ms = answerWaitMs_.load();
  // A value of 0 or more set on this link wins over the common time-out; a negative one means that
  // none was set.
  return ms >= 0 ? ms : CurrentTimeouts().usbAnswerMs;
}

int32_t TUSB_Exchange::RequestWaitMs() const {
  return AnswerWaitMs();
}

// Tells whether input may still be on its way. The flags are tested first, so the lock is taken
// only when the device itself must be asked.
bool TUSB_Exchange::InputPending() {
  if (!readerReading_.load()) return false;
  if (readerDelivering_.load()) return true;
  platform::CsLock lock(ListLock());
  return device_ != nullptr && device_->InputWaiting(ReaderPipe());
}

// Body of the reader thread; its result is the code with which the reader ended.
int32_t TUSB_Exchange::ReaderRun() {
  platform::SetCurrentThreadName("usb-reader");
  return backgroundReader_ ? backgroundReader_->Execute() : RET_CODE_END_POTOK;
}

void TUSB_Exchange::CloseTransport() {
  // A sender holds the lock while it uses the device; its transfer has been ended by the stop event.
  platform::CsLock lock(ListLock());
  // Must come before CloseUSBDevice, because the overrides abort the pipes through the handle that
  // is destroyed there.
  ReleaseInterface();
  CloseUSBDevice();
}

void TUSB_Exchange::StartBackgroundReader() {
  if (backgroundReader_) return;  // it runs already
  // Created before the thread is started, since ReaderRun uses it at once.
  backgroundReader_ = std::make_unique<TBackgroundReader>(*this, logFlag(), number());
  StartReader("TBackgroundReader");
}

// Turns a write status into the link's return code and logs the reason. A cancelled write counts
// as the end of the link, not as an I/O error.
int32_t TUSB_Exchange::WriteFailure(UsbStatus status) {
  switch (status) {
    case UsbStatus::Ok:
      return RET_CODE_OK;
    case UsbStatus::Cancelled:
      Log("SendRequestAndWaitAnswer", "Обнаружен конец потока NKan=%d", number());
      return RET_CODE_END_POTOK;
    case UsbStatus::BadArgument:
      Log("SendRequestAndWaitAnswer", "Запрос не может быть передан NKan=%d", number());
      return RET_CODE_DATA_DISTORSION;
    default:
      break;
  }
  Log("SendRequestAndWaitAnswer", "Ошибка ввода-вывода при записи WinUSB-устр KodOsh=%.08x\r\nТекст=%s",
      usb::UsbStatusCode(status), usb::UsbStatusText(status));
  if (status == UsbStatus::NoDevice) {
    Log("SendRequestAndWaitAnswer", "1f/48f = декодер отключился NKan=%d", number());
    return RET_CODE_DECODER_OFF;
  }
  return status == UsbStatus::Timeout ? RET_CODE_INPUT_TIMEOUT : RET_CODE_IO_ERROR;
}

void TUSB_Exchange::LogReadFailure(const char* operation, UsbStatus status) {
  Log(operation, "Ошибка ввода-вывода при чтении из WinUSB-устр KodOsh=%.08x\r\nТекст=%s",
      usb::UsbStatusCode(status), usb::UsbStatusText(status));
  if (status == UsbStatus::NoDevice) Log(operation, "1f/48f = декодер отключился NKan=%d", number());
}

int32_t TUSB_Exchange::WriteRequest(const uint8_t* request, int32_t length) {
  int32_t written = 0;
  const UsbStatus status = WriteRequestBlock(request, length, &written);
  if (status != UsbStatus::Ok) return WriteFailure(status);
  // The status alone is not enough: a transfer may end well with fewer bytes, and a cut request is
  // treated as not sent.
  if (written < length) {
    Log("SendRequestAndWaitAnswer", "Запрос записан не полностью Len=%d Written=%d NKan=%d", length, written,
        number());
    return RET_CODE_DATA_DISTORSION;
  }
  return RET_CODE_OK;
}

// Common opening of the links with pipes. The lock is held throughout, and each failure after the
// open destroys the handle again, so DeviceOpen stays false and the opening can be repeated. The
// argument pipes is the number of pipes that must exist, 3 for FSP and 2 for HSP.
int32_t TUSB_Exchange::OpenWinUsb(const std::string& devicePath, std::string* deviceName, int32_t pipes) {
  const char* op = "CreateUSBDevice";
  platform::CsLock lock(ListLock());
  if (Closing()) {
    Log(op, "Канал закрыт NKan=%d", number());
    return RET_CODE_DECODER_OFF;
  }
  // The open device is kept and its reader is left alone; *deviceName is not filled in this case.
  if (device_) {
    Log(op, "Устройство уже открыто NKan=%d", number());
    return RET_CODE_OK;
  }
  UsbStatus status = UsbStatus::IoError;
  device_ = backend_.Open(devicePath, usb::UsbOpenMode::ReadWrite, &status);
  if (!device_) {
    if (status == UsbStatus::NoLibrary) {
      Log(op, "Ошибка при загрузке библиотеки KodOsh=%.08x\r\nТекст=%s", usb::UsbStatusCode(status),
          usb::UsbStatusText(status));
      return RET_CODE_NO_MEMORY;  // 255: the library is missing
    }
    Log(op, "Ошибка при открытии устройства-1 KodOsh=%.08x\r\nТекст=%s", usb::UsbStatusCode(status),
        usb::UsbStatusText(status));
    return RET_CODE_DECODER_OFF;
  }
  Log(op, "Устройство успешно открыто для чтения и записи DeviceHandle=%.08x NKan=%d",
      HandleText(device_.get()), number());
  Log(op, "LoadLibrary SUCCESS -----------------------");

  // Shared end of the failing set-up steps below: logs, closes the device and gives the code to
  // return.
  auto initFailure = [&](UsbStatus s) {
    Log(op, "Ошибка при инициализации устройства KodOsh=%.08x\r\nТекст=%s", usb::UsbStatusCode(s),
        usb::UsbStatusText(s));
    device_.reset();
    return RET_CODE_DECODER_OFF;
  };

  // The product name is read only on request, but once requested a failure to read it fails the
  // opening.
  if (deviceName) {
    uint8_t descriptor[kStringDescriptorBuffer] = {};
    int32_t got = 0;
    const UsbStatus s = device_->GetStringDescriptor(kProductStringIndex, kLanguageEnglishUs, descriptor,
                                                     kStringDescriptorBuffer, &got);
    if (s != UsbStatus::Ok) return initFailure(s);
    // Keeps the span inside the buffer whatever count came back.
    got = std::clamp(got, 0, kStringDescriptorBuffer);
    *deviceName = UsbStringDescriptorText(std::span<const uint8_t>(descriptor, static_cast<size_t>(got)));
    Log(op, "PDeviceName=%s", deviceName->c_str());
  }
  uint8_t speed = 0;
  const UsbStatus s = device_->QueryDeviceSpeed(&speed);
  if (s != UsbStatus::Ok) return initFailure(s);
  Log(op, "DeviceSpeed=%u NKan=%d", static_cast<unsigned>(speed), number());

  // The pipe index fixes the role: 0 requests, 1 answers, 2 stream. With two pipes the third entry
  // stays 0.
  uint8_t ids[3] = {};
  for (int32_t i = 0; i < pipes && i < 3; ++i) {
    usb::UsbPipeInfo info;
    if (!device_->QueryPipe(i, &info)) {
      // The device cannot serve the link without all its pipes: the opening fails.
      Log(op, "Не удалось получить описание канала PipeIndex=%d NKan=%d", i, number());
      device_.reset();
      return RET_CODE_DECODER_OFF;
    }
    ids[i] = info.PipeId;
    Log(op, "PipeId=%.02x MaximumPacketSize=%u", info.PipeId, static_cast<unsigned>(info.MaximumPacketSize));
  }
  requestPipe_ = ids[0];
  answerPipe_ = ids[1];
  streamPipe_ = ids[2];
  // Last on purpose: the reader takes the device and the pipe identifiers without the lock, so
  // they must be set before its thread exists.
  StartBackgroundReader();
  return RET_CODE_OK;
}

// ---- TUSB_ExchangeFSP ----------------------------------------------------------------------------

TUSB_ExchangeFSP::TUSB_ExchangeFSP(int32_t bufferSize, uint8_t logFlag, int32_t number, int32_t packetSize,
                                   usb::IUsbBackend* backend)
    : TUSB_Exchange("TUSB_ExchangeFSP", bufferSize, logFlag, number, packetSize, backend) {}

TUSB_ExchangeFSP::~TUSB_ExchangeFSP() {
  // Closed here as well as in the base, because virtual calls reach this class's overrides only
  // until this destructor has finished.
  Close();
}

// The three pipes carry requests, the answers to them and the stream; the reader serves only the
// last.
int32_t TUSB_ExchangeFSP::CreateUSBDevice(const std::string& devicePath, std::string* deviceName) {
  return OpenWinUsb(devicePath, deviceName, 3);
}

void TUSB_ExchangeFSP::ReleaseInterface() {
  if (!device_) return;
  // Ends reads on both input pipes before the interface is given up.
  device_->AbortPipe(answerPipe_);
  device_->AbortPipe(streamPipe_);
  device_->ReleaseInterface();
}

UsbStatus TUSB_ExchangeFSP::ReadBlock(uint8_t* buffer, int32_t* count) {
  *count = 0;
  if (!device_) return UsbStatus::NoDevice;
  // Waits without limit, so it ends with data, an error, an aborted pipe or the stop event.
  // Answers to requests do not pass here; the sender reads them from answerPipe_.
  return device_->ReadPipe(streamPipe_, buffer, bufferSize_, count, platform::kInfinite, &StopEvent());
}

// For any status but Ok and Timeout, which the callers deal with beforehand; a time-out passed in
// here would come out as an I/O error.
int32_t TUSB_ExchangeFSP::ReadFailure(UsbStatus status) {
  const char* op = "SendRequestAndWaitAnswer";
  if (status == UsbStatus::Cancelled) {
    Log(op, "Обнаружен конец потока NKan=%d", number());
    return RET_CODE_END_POTOK;
  }
  LogReadFailure(op, status);
  return status == UsbStatus::NoDevice ? RET_CODE_DECODER_OFF : RET_CODE_IO_ERROR;
}

// Empties the answer pipe without waiting: reads with a time-out of 0 go on until one finds
// nothing, which is the successful end. Needs the lock, an open device and a packet buffer of
// packetSize_ bytes.
int32_t TUSB_ExchangeFSP::DropWaitingAnswersLocked(std::vector<uint8_t>& packet) {
  for (;;) {
    int32_t count = 0;
    const UsbStatus status =
        device_->ReadPipe(answerPipe_, packet.data(), packetSize_, &count, 0, &StopEvent());
    if (status == UsbStatus::Timeout) return RET_CODE_OK;
    if (status != UsbStatus::Ok) return ReadFailure(status);
    if (count <= 0) continue;
    const std::span<const uint8_t> got(packet.data(), static_cast<size_t>(std::min(count, packetSize_)));
    owed_.Place(got, {});  // a late answer settles its owed request; anything else is nobody's
    Log("SendRequestAndWaitAnswer", "Отброшен запоздавший ответ Command=%d NKan=%d", packet[0] & 0x7F,
        number());
  }
}

// Discards whatever arrives until the answer pipe has been quiet long enough. Say the window is
// 100 ms, the answer wait 500 ms, the last write at 1000 and the last packet at 1200: the quiet
// ends at max(1300, 1600) = 1600. A packet at 1580 moves it to 1680.
int32_t TUSB_ExchangeFSP::ResynchroniseLocked(std::vector<uint8_t>& packet) {
  const int64_t window = NonNegativeMs(CurrentTimeouts().lateAnswerWindowMs);
  const int64_t answerMs = NonNegativeMs(AnswerWaitMs());
  int64_t heard = platform::MonotonicMs();
  uint32_t dropped = 0;
  for (;;) {
    // Quiet: nothing for the window, and nothing still due to the last request written.
    const int64_t until = std::max(heard + window, lastWriteMs_ + answerMs + window);
    const int32_t wait =
        static_cast<int32_t>(std::clamp<int64_t>(until - platform::MonotonicMs(), 0, 0x7fffffff));
    int32_t count = 0;
    const UsbStatus status =
        device_->ReadPipe(answerPipe_, packet.data(), packetSize_, &count, wait, &StopEvent());
    if (status == UsbStatus::Timeout) break;
    // On a failure resyncing_ stays set, so the next request starts the resynchronisation again.
    if (status != UsbStatus::Ok) return ReadFailure(status);
    if (count <= 0) continue;
    heard = platform::MonotonicMs();
    ++dropped;
  }
  // After the quiet no earlier answer is expected any more, so the debts would only cause later
  // answers to be misjudged.
  owed_.Clear();
  resyncing_ = false;
  Log("SendRequestAndWaitAnswer", "Обмен восстановлен, отброшено ответов %u NKan=%d", dropped, number());
  return RET_CODE_OK;
}

// Sends one request and reads its answer in the calling thread, with the lock held from start to
// end so that exchanges do not overlap. Returns 0 or 128 from the answer's flag bit on success,
// and a RET_CODE value otherwise.
int32_t TUSB_ExchangeFSP::SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer,
                                                   int32_t capacity, int32_t* answerLength) {
  const char* op = "SendRequestAndWaitAnswer";
  if (request == nullptr || length < 1 || answer == nullptr || answerLength == nullptr || capacity < 0) {
    return RET_CODE_DATA_DISTORSION;
  }
  *answerLength = 0;
  platform::CsLock lock(ListLock());
  if (Closing()) {
    Log(op, "Обнаружен конец потока-4");
    return RET_CODE_END_POTOK;
  }
  if (!device_) {
    Log(op, "Устройство не открыто NKan=%d", number());
    return RET_CODE_DECODER_OFF;
  }
  std::vector<uint8_t> packet(static_cast<size_t>(packetSize_));
  // What the pipe holds now came before this request: it is not this request's answer.
  const int32_t before = resyncing_ ? ResynchroniseLocked(packet) : DropWaitingAnswersLocked(packet);
  // The request has not been written at this point, so nothing is owed for it.
  if (before != RET_CODE_OK) return before;
  const int32_t written = WriteRequest(request, length);
  if (written != RET_CODE_OK) return written;
  // ResynchroniseLocked counts from this time how long an answer may still be due.
  lastWriteMs_ = platform::MonotonicMs();

  const std::span<const uint8_t> asked(request, static_cast<size_t>(length));
  const int32_t command = request[0] & 0x7F;
  const int32_t waitMs = AnswerWaitMs();
  // One deadline for the whole wait: packets that are discarded below do not extend it.
  const int64_t deadline = platform::MonotonicMs() + std::max(waitMs, 0);
  for (;;) {
    // A read with no time left still takes a packet that is already there.
    const int32_t left = static_cast<int32_t>(std::max<int64_t>(deadline - platform::MonotonicMs(), 0));
    int32_t count = 0;
    const UsbStatus status =
        device_->ReadPipe(answerPipe_, packet.data(), packetSize_, &count, left, &StopEvent());
    if (status == UsbStatus::Timeout) {
      Log(op, "Истек интервал ожидания ответа WaitTime=%d Command=%d NKan=%d", waitMs, command, number());
      // The answer may still come after this. The note lets Place recognise it during a later
      // request instead of taking it for that one's answer.
      owed_.Owe(asked);
      return RET_CODE_INPUT_TIMEOUT;
    }
    if (status != UsbStatus::Ok) return ReadFailure(status);
    if (count <= 0) continue;  // a zero-length packet carries no answer
    count = std::min(count, packetSize_);
    const AnswerPlacement placed =
        owed_.Place(std::span<const uint8_t>(packet.data(), static_cast<size_t>(count)), asked);
    if (placed.place == AnswerPlace::Late ||
        (placed.place == AnswerPlace::None && (packet[0] & 0x7F) != command)) {
      // The late answer of a request that timed out, or an answer of another command: not this one's.
      Log(op, "Отброшен запоздавший ответ Command=%d NKan=%d", packet[0] & 0x7F, number());
      continue;
    }
    if (placed.place == AnswerPlace::Ambiguous) {
      // An owed request's late answer, or this request's after the device ignored the owed one:
      // no guess. This request gets no answer and is owed one; the next request first waits for
      // the device to be quiet.
      Log(op, "Ответ не опознан - ресинхронизация обмена Command=%d NKan=%d", command, number());
      owed_.Owe(asked);
      resyncing_ = true;
      return RET_CODE_INPUT_TIMEOUT;
    }
    // Its answer (the same question asked before may still have its own coming).
    if (placed.owesOwn) owed_.Owe(asked);
    // The packet has been taken from the pipe and is not kept: the caller gets an error with
    // *answerLength still 0, and a larger buffer helps only with a new request.
    if (count > capacity) {
      Log(op, "Ответ длиннее буфера Len=%d Size=%d Command=%d NKan=%d", count, capacity, command, number());
      return RET_CODE_DATA_DISTORSION;
    }
    std::memcpy(answer, packet.data(), static_cast<size_t>(count));
    *answerLength = count;
    // First byte 0x43 gives 0 and 0xC3 gives 128; the answer is copied in both cases.
    return answer[0] & 0x80;
  }
}

// ---- TUSB_ExchangeHSP ----------------------------------------------------------------------------

TUSB_ExchangeHSP::TUSB_ExchangeHSP(int32_t bufferSize, uint8_t logFlag, int32_t number, int32_t packetSize,
                                   usb::IUsbBackend* backend)
    : TUSB_Exchange("TUSB_ExchangeHSP", bufferSize, logFlag, number, packetSize, backend) {}

TUSB_ExchangeHSP::~TUSB_ExchangeHSP() {
  Close();
}

// Only two pipes are needed, because everything the device sends arrives on the answer pipe and
// goes through the background reader.
int32_t TUSB_ExchangeHSP::CreateUSBDevice(const std::string& devicePath, std::string* deviceName) {
  Log("CreateUSBDevice", "Открытие декодера для чтения и записи NKan=%d", number());
  return OpenWinUsb(devicePath, deviceName, 2);
}

void TUSB_ExchangeHSP::ReleaseInterface() {
  if (!device_) return;
  // Ends the reader's endless read before the interface is given up.
  device_->AbortPipe(answerPipe_);
  device_->ReleaseInterface();
}

UsbStatus TUSB_ExchangeHSP::ReadBlock(uint8_t* buffer, int32_t* count) {
  *count = 0;
  if (!device_) return UsbStatus::NoDevice;
  // The same pipe that an FSP sender reads itself; here the reader is its only user.
  return device_->ReadPipe(answerPipe_, buffer, bufferSize_, count, platform::kInfinite, &StopEvent());
}

// ---- TUSB_ExchangeHID ----------------------------------------------------------------------------

TUSB_ExchangeHID::TUSB_ExchangeHID(int32_t bufferSize, uint8_t logFlag, int32_t number, int32_t packetSize,
                                   usb::IUsbBackend* backend)
    : TUSB_Exchange("TUSB_ExchangeHID", std::max(bufferSize, kHidReportSize), logFlag, number, packetSize,
                    backend) {}

TUSB_ExchangeHID::~TUSB_ExchangeHID() {
  Close();
}

bool TUSB_ExchangeHID::DeviceOpen() const {
  platform::CsLock lock(ListLock());
  // This link keeps its handles here and not in device_, and it needs both to work.
  return readHandle_ != nullptr && writeHandle_ != nullptr;
}

// Opens the same path twice, once for reading and once for writing. A handle that is already open
// is kept, so a call repeated after a failed write opening opens only what is missing.
int32_t TUSB_ExchangeHID::CreateUSBDevice(const std::string& devicePath, std::string* deviceName) {
  const char* op = "CreateUSBDevice";
  platform::CsLock lock(ListLock());
  if (Closing()) {
    Log(op, "Канал закрыт NKan=%d", number());
    return RET_CODE_DECODER_OFF;
  }
  UsbStatus status = UsbStatus::IoError;
  if (!readHandle_) {
    Log(op, "Открытие декодера для чтения NKan=%d", number());
    readHandle_ = backend_.Open(devicePath, usb::UsbOpenMode::Read, &status);
    if (!readHandle_) {
      Log(op, "Ошибка ввода-вывода при открытии HID-устр KodOsh=%.08x\r\nТекст=%s",
          usb::UsbStatusCode(status), usb::UsbStatusText(status));
      return RET_CODE_DECODER_OFF;
    }
    Log(op, "Устройство успешно открыто для чтения ReadHandle=%.08x NKan=%d", HandleText(readHandle_.get()),
        number());
  }
  if (!writeHandle_) {
    Log(op, "Открытие декодера для записи NKan=%d", number());
    writeHandle_ = backend_.Open(devicePath, usb::UsbOpenMode::Write, &status);
    if (!writeHandle_) {
      Log(op, "Не удалось открыть декодер для записи NKan=%d", number());
      return RET_CODE_DECODER_OFF;
    }
    Log(op, "Устройство успешно открыто для записи WriteHandle=%.08x NKan=%d", HandleText(writeHandle_.get()),
        number());
  }
  if (deviceName) *deviceName = "Decoder D34";
  // The reader starts once both handles exist; repeated calls do not start a second one.
  StartBackgroundReader();
  return RET_CODE_OK;
}

void TUSB_ExchangeHID::CloseUSBDevice() {
  readHandle_.reset();
  writeHandle_.reset();
  TUSB_Exchange::CloseUSBDevice();
}

// Wraps a request into one fixed-size report: identifier 0 first, then the request, then zeros. A
// request must fit a single report.
UsbStatus TUSB_ExchangeHID::WriteRequestBlock(const uint8_t* bytes, int32_t length, int32_t* written) {
  *written = 0;
  // This limit also keeps the copy below inside the report.
  if (bytes == nullptr || length < 0 || length > kHidMaxRequest) return UsbStatus::BadArgument;
  if (!writeHandle_) return UsbStatus::NoDevice;
  uint8_t report[kHidReportSize] = {};
  std::memcpy(report + 1, bytes, static_cast<size_t>(length));
  int32_t sent = 0;
  const UsbStatus status =
      writeHandle_->WritePipe(0, report, kHidReportSize, &sent, CurrentTimeouts().usbWriteMs, &StopEvent());
  // Translates report bytes back into request bytes, because WriteRequest compares the count with
  // the request's length. A full report counts as the whole request; if only 10 bytes went out, 9
  // of them were the request's.
  if (status == UsbStatus::Ok) *written = sent >= kHidReportSize ? length : std::max(sent - 1, 0);
  return status;
}

UsbStatus TUSB_ExchangeHID::ReadBlock(uint8_t* buffer, int32_t* count) {
  *count = 0;
  if (!readHandle_) return UsbStatus::NoDevice;
  // The constructor makes the buffer at least one report long. Pipe 0 is only a placeholder, since
  // a HID device is addressed by its handle.
  return readHandle_->ReadPipe(0, buffer, bufferSize_, count, platform::kInfinite, &StopEvent());
}

// The same test as in the base class, made on readHandle_ because device_ is not used for reading
// here.
bool TUSB_ExchangeHID::InputPending() {
  if (!readerReading_.load()) return false;
  if (readerDelivering_.load()) return true;
  platform::CsLock lock(ListLock());
  return readHandle_ != nullptr && readHandle_->InputWaiting(0);
}

int32_t TUSB_ExchangeHID::DataOffset(int32_t position, int32_t* offset) const {
  *offset = 1;  // the report identifier
  // A block position of 0 thus has its message code at 1, and DeliverBlock skips one byte before
  // each message.
  return position + 1;
}
