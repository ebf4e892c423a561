// TDecoderUSB: what the classic USB decoders D14 (type 0, product 0011) and D24 (type 6, product
// 0012) share. They reach their unit through the bulk driver (TBulkUsbDevice: I/O controls and
// stream reads), subscribe to the process-wide TUSB_Manager with the driver's class and take the
// device the manager hands them; the reading thread (TPotokReadD14 / TPotokReadD24, on the common
// base TPotokReadClassicUsb) waits for ConnectionEvent, starts the unit and reads the stream.
//
// The device is shared under a lock: every user (the reading thread's read, a request from any
// thread) takes a std::shared_ptr copy, so closing it (removal, Close, a refused examination) aborts
// the transfers in flight and the handle goes with the last copy, never under a waiting thread.
// Every I/O control runs alone on the device and ends within usbWriteMs + usbAnswerMs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "decoders/decoder.h"
#include "decoders/potok_read_base.h"
#include "links/usb/bulk_usb_device.h"
#include "links/usb_manager.h"
#include "platform/sync.h"

class TDecoderUSB;

// The part both reading threads share: the stop, the wait for the adapter and the start, and the
// stream read.
class TPotokReadClassicUsb : public TPotokReadBASE {
 public:
  static constexpr size_t kReadSize = 16384;

  // className: the log tag of the device's thread; threadName: its OS thread name.
  TPotokReadClassicUsb(uint8_t logFlag, DecoderParams* params, uint32_t nKan, const char* className,
                       const char* threadName);
  ~TPotokReadClassicUsb() override;
  // Terminated flag and stop event, then up to threadStopRounds waits of threadStopRoundMs; the
  // thread is joined whatever the result.
  int32_t StopPotok() override;
  // The loop: bring the unit up, read, and hand each good read to the device (ProcessRead); a
  // device gone, an I/O error and a silence go to their steps and hooks.
  void Read() final;

 protected:
  // ---- Hooks of the device ---------------------------------------------------------------------
  // Before the first pass: the thread's own state afresh.
  virtual void ReadStarted() {}
  // One read (ReadOnce here): 0 with data, 8 a silence, 1 gone, 3 a failure, 44 the stop.
  virtual int32_t ReadFromDriver(int32_t& got, std::shared_ptr<TBulkUsbDevice>& device);
  // A read gave 8.
  virtual void Silence() {}
  // After DeviceGone.
  virtual void AfterDeviceGone() {}
  // The first good read while DatchikOff was set (the flag is cleared already).
  virtual void TransducerBack() {}
  // The bytes of one good read; false ends the thread.
  virtual bool ProcessRead(std::span<const uint8_t> bytes) = 0;
  // The time messages of the thread carry (message 9 of an I/O error).
  virtual double EventTime() const = 0;

  TDecoderUSB& Usb() const;
  // While DecoderOff is set: waits for ConnectionEvent (or the stop) and runs FullDecoderStart; a
  // start that fails while the device is still open is tried again after readLoopPauseMs. On
  // success DecoderOff is cleared, the reconnection flag set and message 7 reported. False: stop.
  bool BringUp();
  // One stream read of up to kReadSize bytes into buffer_ within classicUsbReadMs: 0 (got, whole
  // 64-byte records), 8 nothing came, 1 the device is gone (or was closed), 44 the stop, 3 another
  // failure. device: the device read from (null when there was none).
  int32_t ReadOnce(int32_t& got, std::shared_ptr<TBulkUsbDevice>& device);
  // Result 1 of a read: decoder and transducer off, the device that failed closed.
  void DeviceGone(const std::shared_ptr<TBulkUsbDevice>& device);
  // Result 3: message 9 once per run of errors (time in seconds), then a pause; false: stop.
  bool IoError(double time);
  void IoOk() { ioErrorReported_ = false; }

  std::array<uint8_t, kReadSize> buffer_{};
  // The stream state of a run (firstRead_ and record_ afresh at the start of Read).
  bool firstRead_ = true;  // the start-of-stream search is still to be made
  float temperature_ = 0;
  DecoderDataRecord record_{};

 private:
  const char* const className_;
  const char* const threadName_;
  bool ioErrorReported_ = false;
};

class TDecoderUSB : public TDecoder, public IUSB_Listener {
 public:
  static constexpr size_t kAnswerBufferSize = 1000;
  static constexpr const char* kVendor = "04D8";

  // product: "0011" or "0012"; manager: null for the process-wide one (GetUsbManager).
  TDecoderUSB(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, const char* product,
              TUSB_Manager* manager);
  ~TDecoderUSB() override;

  // ---- Overrides of TDecoder -----------------------------------------------------------------
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  int32_t Close_Short() override;
  int32_t Close() override;
  int32_t ImportantOperationBeginPrepare() override;
  int32_t ImportantOperationEndPrepare() override;
  int32_t FullDecoderStart() override;
  void SignalConnectionEvent() override;

  // ---- IUSB_Listener, also the first operations of the lineage --------------------------------
  bool SerialExamination(const _AvailableDevice& device) override;
  void AdapterConnected(const _AvailableDevice& device, uint8_t duringSubscription) override;
  void AdapterDisconnected(const _AvailableDevice& device, uint8_t duringSubscription) override;

  // ---- Operations of the lineage ---------------------------------------------------------------
  virtual void CreatePotokRead();
  // 0 when the thread was stopped in time (or none ran), else 1; joined either way.
  virtual int32_t ClosePotokRead();
  // Opens the device of the path unless it is open already; a device of another path is closed
  // first. An empty path or a failed opening gives 1 (no device open then).
  virtual int32_t CreateUSBDevice(const std::string& path);
  virtual void CloseUSBDevice();

  // ---- Non-virtual operations ------------------------------------------------------------------
  int32_t ShortDecoderStart();
  int32_t ShortDecoderStop();
  void CalculateNewTimeReferencePoint();
  // One I/O control on the open device, alone on it: 0 with the output in output (bytesReturned),
  // 1 no device open or the device is gone, 8 no answer in time, 44 the reading thread was told to
  // stop, -1 any other failure (logged).
  int32_t DoIoControl(uint8_t function, std::span<const uint8_t> input, std::span<uint8_t> output,
                      int32_t& bytesReturned);

  // ---- For the reading threads and tests -------------------------------------------------------
  std::shared_ptr<TBulkUsbDevice> Device();
  bool DeviceOpen() { return Device() != nullptr; }
  std::string DevicePath();
  // Closes the device only while it is still the one given (a newer one stays).
  void CloseUSBDeviceIf(const std::shared_ptr<TBulkUsbDevice>& device);
  platform::Event& ConnectionEvent() { return *connectionEvent_; }
  platform::Event& DisconnectionEvent() { return *disconnectionEvent_; }
  TPotokReadBASE* Thread();
  std::atomic<uint8_t> NeverConnected{0};
  std::atomic<uint8_t> Reconnection{0};  // set by Open and each start; cleared by the first silence

 protected:
  void LogUsb(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // The reading thread of the class.
  virtual std::unique_ptr<TPotokReadBASE> MakePotokRead() = 0;
  // STOP_MEASURING whatever DecoderOff says.
  virtual int32_t StopDevice() = 0;
  // The examination's reading of the service information of the device just started.
  virtual int32_t ExamineServiceInformation(ServiceInfoBytes& info);
  // SendRequest's transfer: 1 without a device, 4 for an empty request, else DoIoControl of the
  // function chosen for the request's first byte; the output goes to output (all of it) and as much
  // of it as fits to answer.
  struct IoOutput {
    std::array<uint8_t, kAnswerBufferSize> bytes{};
    size_t size = 0;
    std::span<const uint8_t> View() const { return std::span<const uint8_t>(bytes.data(), size); }
  };
  int32_t TransferRequest(uint8_t (*functionOf)(uint8_t), std::span<const uint8_t> request,
                          std::span<uint8_t> answer, int32_t& answerLength, IoOutput& output);
  // Set by Close, reset by Open: the waits of an examination and of ReadTransducerParametrs end.
  platform::Event& ClosedEvent() { return closed_; }

 private:
  const char* const product_;
  TUSB_Manager* manager_;
  std::unique_ptr<platform::Event> connectionEvent_;
  std::unique_ptr<platform::Event> disconnectionEvent_;
  platform::Event closed_{platform::Event::Mode::Manual};
  std::mutex deviceLock_;
  std::shared_ptr<TBulkUsbDevice> device_;  // under deviceLock_
  std::string devicePath_;                  // under deviceLock_
  std::mutex threadLock_;
  std::unique_ptr<TPotokReadBASE> thread_;       // under threadLock_
  std::unique_ptr<TPotokReadBASE> endedThread_;  // stopped from its own thread, joined later
  std::atomic<bool> closing_{false};
  std::atomic<bool> subscribed_{false};
  std::mutex closeLock_;
};
