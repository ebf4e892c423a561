/*
 * Lists the decoders matching five passports and fills in each one's name and transducer
 * identifier. USB_GetListOfAvailableTransducers first gathers the matching devices, then hands the
 * new entries one by one to SearchForTransducers, which opens a link, has GetID send one request
 * and turns the answer into text with FormatTransducerId. What cannot be read is shown by question
 * marks in the entry, which stays in the list. The calls block while they wait for answers.
 */
#include "configurator/usb_discovery.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/usb_exchange.h"

namespace usb_discovery {

const TGUID kClassicUsbClassGuid{
    0x4D36E97F, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0xDE, 0x20}};

const std::array<Passport, 5>& Passports() {
  static const std::array<Passport, 5> table = {{
      {&kClassicUsbClassGuid, "04D8", "0011", "USB"},
      {&kClassicUsbClassGuid, "04D8", "0012", "USB"},
      {&kHidClassGuid, "04D8", "003f", "HID"},
      {&kWinUsbDecoderClassGuid, "04D8", "0052", "USB"},
      {&kWinUsbDecoderClassGuid, "04D8", "0053", "USB"},
  }};
  return table;
}

namespace {

constexpr uint8_t kReportSlaveId = 0x11;
constexpr int32_t kAnswerCapacity = 1024;

}  // namespace

int32_t GetID(TLinkBase& link, uint8_t* dest, size_t capacity, int32_t* length) {
  const char* tag = "GetID";
  *length = 0;
  DbgPrintText(1, tag, "Посылка запроса REPORT_SLAVE_ID");
  const uint8_t request[1] = {kReportSlaveId};
  std::vector<uint8_t> answer(kAnswerCapacity);
  int32_t answerLength = 0;
  const int32_t rc = link.SendRequestAndWaitAnswer(request, 1, answer.data(), kAnswerCapacity, &answerLength);
  // The reported length is kept within the buffer, because the indexing and copying below rely on
  // it.
  answerLength = std::clamp(answerLength, 0, kAnswerCapacity);
  // An exception answer (function code with bit 7 set): the links report it as 128 or as the
  // exception code itself.
  if (rc == RET_CODE_ANSWER_ERROR || (rc != RET_CODE_OK && answerLength >= 2 && (answer[0] & 0x80) != 0)) {
    DbgPrintText(1, tag, "Внутренняя ошибка при запросе REPORT_SLAVE_ID0");
    // An answer of 0x91 0x06, the request code with bit 7 set and exception 6, gives
    // RET_CODE_NO_DATA; other exceptions give RET_CODE_ANSWER_ERROR.
    return answerLength >= 2 && answer[1] == 6 ? RET_CODE_NO_DATA : RET_CODE_ANSWER_ERROR;
  }
  if (rc != RET_CODE_OK) {
    DbgPrintText(1, tag, "Ошибка при запросе REPORT_SLAVE_ID0");
    return rc;
  }
  DbgPrintText(1, tag, "Команда REPORT_SLAVE_ID выполнена успешно");
  // The function code at index 0 is dropped: a 61-byte answer leaves 60 bytes of data, the length
  // FormatTransducerId treats specially.
  const size_t data = answerLength > 0 ? size_t(answerLength - 1) : 0;
  const size_t copied = std::min(data, capacity);
  std::copy_n(answer.begin() + 1, copied, dest);
  *length = int32_t(copied);
  return RET_CODE_OK;
}

std::string FormatTransducerId(const uint8_t* d, int32_t length) {
  char text[32] = {};
  // A length of 60 has to be tested before the general case, which would take it as well. Bytes 0a
  // 1b 2c then give "0a1b2c".
  if (length == 60)
    std::snprintf(text, sizeof text, "%.02x%.02x%.02x", d[0], d[1], d[2]);
  else if (length >= 7)
    std::snprintf(text, sizeof text, "%.02x%.02x%.02x%.02x%.02x%.02x%.02x", d[0], d[1], d[2], d[3], d[4],
                  d[5], d[6]);
  else
    return kUnknownId;
  return text;
}

int32_t SearchForTransducers(_AvailableDevice& device, usb::IUsbBackend* backend) {
  const char* tag = "SearchForTransducers";
  const std::string_view product = UsbText(device.ProductID);
  // Classic decoders are named from the product code alone, and no link is opened.
  if (EqualNoCase(product, "0011") || EqualNoCase(product, "0012")) {
    SetUsbText(device.DecoderName, EqualNoCase(product, "0011") ? "Decoder D14" : "Decoder D24");
    SetUsbText(device.TransducerID, kUnknownId);
    return 0;
  }
  std::unique_ptr<TUSB_Exchange> link;
  std::string name;
  if (EqualNoCase(UsbText(device.Kind), kUsbKindHid)) {
    link = std::make_unique<TUSB_ExchangeHID>(6500, 1, 0, 65, backend);
    name = "Decoder D34";
  } else if (EqualNoCase(product, "0052")) {
    link = std::make_unique<TUSB_ExchangeFSP>(64, 1, 0, 64, backend);
    name = "Decoder D34";
  } else {
    link = std::make_unique<TUSB_ExchangeHSP>(512, 1, 0, 512, backend);
  }
  link->SetAnswerWaitMs(CurrentTimeouts().usbDiscoveryAnswerMs);
  int32_t result = 1;
  // name goes in by address, and DecoderName is set from whatever it holds after a successful
  // open.
  if (link->CreateUSBDevice(std::string(UsbText(device.DevicePath)), &name) != 0) {
    DbgPrintText(1, tag, "Не удалось открыть USB устройство");
    SetUsbText(device.DecoderName, kUnopenedName);
    SetUsbText(device.TransducerID, kUnknownId);
  } else {
    // The field keeps 23 characters of a longer product name, always terminated.
    SetUsbText(device.DecoderName, name);
    // Only the first 15 characters, the length of kSignalGenerator, are compared, so a name with a
    // suffix also matches and is stored without it. No identifier is requested.
    if (name.compare(0, 15, kSignalGenerator) == 0) {
      SetUsbText(device.DecoderName, kSignalGenerator);
      SetUsbText(device.TransducerID, kUnknownId);
    } else {
      uint8_t data[kIdBufferSize] = {};
      int32_t length = 0;
      if (GetID(*link, data, sizeof data, &length) != RET_CODE_OK) {
        DbgPrintText(1, tag, "Не удалось прочитать ИД-1");
        SetUsbText(device.TransducerID, kUnknownId);
      } else if (length <= 1) {
        DbgPrintText(1, tag, "Не удалось прочитать ИД-2");
        SetUsbText(device.TransducerID, kUnknownId);
      } else {
        const std::string id = FormatTransducerId(data, length);
        SetUsbText(device.TransducerID, id);
        // Two to six data bytes get this far but format as the placeholder, so they count as a
        // failure too.
        result = id == kUnknownId ? 1 : 0;
      }
    }
  }
  link->Close();
  return result;
}

int32_t USB_GetListOfAvailableTransducers(std::vector<_AvailableDevice>& list, usb::IUsbBackend* backend,
                                          const std::atomic<bool>* cancel) {
  // Entries the caller already had in the list are not probed.
  const size_t first = list.size();
  uint32_t number = 0;
  for (const Passport& p : Passports())
    GetUSBAdaptersList(*p.guid, p.vendor, p.product, p.kind, &list, number++, backend);
  for (size_t i = first; i < list.size(); ++i) {
    // On a cancel the remaining devices stay listed without having been probed.
    if (cancel != nullptr && cancel->load()) break;
    SearchForTransducers(list[i], backend);
  }
  return 0;
}

}  // namespace usb_discovery
