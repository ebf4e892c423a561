/*
 * Carries the decoder's I/O-control functions and its stream over three bulk pipes, whose ids the
 * constructor looks up once by index. DoIoControl holds ioLock_ from clearing the answer pipe to
 * reading the new answer, so each request is paired with its own output. Stream reads use another
 * pipe and take no lock, so a long wait for records does not hold up a control. Both paths turn a
 * failed transfer's status into a RET_CODE value through CodeOf.
 */
#include "links/usb/bulk_usb_device.h"

#include <algorithm>
#include <vector>

#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

TBulkUsbDevice::TBulkUsbDevice(std::unique_ptr<usb::IUsbDeviceHandle> handle) : handle_(std::move(handle)) {
  usb::UsbPipeInfo info;
  if (handle_ && handle_->QueryPipe(0, &info)) requestPipe_ = info.PipeId;
  if (handle_ && handle_->QueryPipe(1, &info)) answerPipe_ = info.PipeId;
  if (handle_ && handle_->QueryPipe(2, &info)) streamPipe_ = info.PipeId;
}

TBulkUsbDevice::~TBulkUsbDevice() {
  Abort();
}

std::unique_ptr<TBulkUsbDevice> TBulkUsbDevice::Open(std::string_view path, usb::UsbStatus* status) {
  usb::UsbStatus st = usb::UsbStatus::Ok;
  std::unique_ptr<usb::IUsbDeviceHandle> handle =
      usb::CurrentUsbBackend().Open(path, usb::UsbOpenMode::ReadWrite, &st);
  if (!handle) {
    if (status) *status = st;
    return nullptr;
  }
  usb::UsbPipeInfo info;
  // Pipe indexes follow descriptor order, so finding index 2 implies that 0 and 1 exist as well.
  // The constructor reports no missing pipe, it just leaves that id at 0, hence the test here.
  if (!handle->QueryPipe(2, &info)) {
    if (status) *status = usb::UsbStatus::BadArgument;
    return nullptr;
  }
  if (status) *status = usb::UsbStatus::Ok;
  return std::make_unique<TBulkUsbDevice>(std::move(handle));
}

int32_t TBulkUsbDevice::CodeOf(usb::UsbStatus status) {
  switch (status) {
    case usb::UsbStatus::Ok:
      return RET_CODE_OK;
    case usb::UsbStatus::Timeout:
      return RET_CODE_INPUT_TIMEOUT;
    case usb::UsbStatus::Cancelled:
      return RET_CODE_END_POTOK;
    case usb::UsbStatus::NoDevice:
    case usb::UsbStatus::NotFound:
      return RET_CODE_DECODER_OFF;
    // AccessDenied, NoLibrary and BadArgument end up here too; only the status from Open still
    // tells them apart.
    default:
      return RET_CODE_IO_ERROR;
  }
}

int32_t TBulkUsbDevice::DoIoControl(uint8_t function, std::span<const uint8_t> input, std::span<uint8_t> out,
                                    int32_t& got, platform::Event* cancel) {
  got = 0;
  if (!handle_) return RET_CODE_DECODER_OFF;
  std::lock_guard lock(ioLock_);
  const Timeouts& t = CurrentTimeouts();
  // Sized for the largest output rather than for out, so an answer too long for the caller is
  // received and refused instead of being cut short.
  std::vector<uint8_t> answer(kMaxOutput);
  // An output left over from a request that timed out belongs to nobody.
  int32_t stale = 0;
  // The zero time-out keeps this from waiting, and the result is ignored because an empty pipe is
  // no error here.
  handle_->ReadPipe(answerPipe_, answer.data(), kMaxOutput, &stale, 0, cancel);
  std::vector<uint8_t> request;
  request.reserve(input.size() + 1);
  request.push_back(function);
  request.insert(request.end(), input.begin(), input.end());
  int32_t written = 0;
  usb::UsbStatus st = handle_->WritePipe(requestPipe_, request.data(), static_cast<int32_t>(request.size()),
                                         &written, t.usbWriteMs, cancel);
  if (st != usb::UsbStatus::Ok) return CodeOf(st);
  int32_t count = 0;
  st = handle_->ReadPipe(answerPipe_, answer.data(), kMaxOutput, &count, t.usbAnswerMs, cancel);
  if (st != usb::UsbStatus::Ok) return CodeOf(st);
  // A 70-byte output for a 64-byte out is refused whole: got stays 0 and out is left untouched.
  if (count > static_cast<int32_t>(out.size())) return RET_CODE_DATA_DISTORSION;
  std::copy_n(answer.begin(), count, out.begin());
  got = count;
  return RET_CODE_OK;
}

int32_t TBulkUsbDevice::ReadStream(std::span<uint8_t> buffer, int32_t& got, int32_t timeoutMs,
                                   platform::Event* cancel) {
  got = 0;
  if (!handle_) return RET_CODE_DECODER_OFF;
  int32_t count = 0;
  const usb::UsbStatus st = handle_->ReadPipe(streamPipe_, buffer.data(), static_cast<int32_t>(buffer.size()),
                                              &count, timeoutMs, cancel);
  // With 200 bytes read, 200 % 64 is 8, so 192 are handed over. A time-out after 40 bytes gives 0
  // whole records and is returned as a time-out.
  const int32_t whole = count - count % static_cast<int32_t>(kStreamRecord);
  if (st == usb::UsbStatus::Ok || (st == usb::UsbStatus::Timeout && whole > 0)) {
    got = whole;
    return RET_CODE_OK;
  }
  return CodeOf(st);
}

int64_t TBulkUsbDevice::DropWaitingStream(int32_t maxReads) {
  if (!handle_) return 0;
  std::vector<uint8_t> buffer(16384);
  int64_t dropped = 0;
  // The limit ends the loop even if the device keeps streaming: 64 reads of 16,384 bytes drop at
  // most 1,048,576.
  for (int32_t i = 0; i < maxReads; ++i) {
    int32_t count = 0;
    const usb::UsbStatus st = handle_->ReadPipe(streamPipe_, buffer.data(),
                                                static_cast<int32_t>(buffer.size()), &count, 0, nullptr);
    if (st != usb::UsbStatus::Ok || count <= 0) break;
    dropped += count;
  }
  return dropped;
}

// Takes no ioLock_, since DoIoControl holds it while blocked in a transfer and waiting for it
// would delay the abort until that transfer ended.
void TBulkUsbDevice::Abort() {
  if (!handle_) return;
  handle_->AbortPipe(requestPipe_);
  handle_->AbortPipe(answerPipe_);
  handle_->AbortPipe(streamPipe_);
}
