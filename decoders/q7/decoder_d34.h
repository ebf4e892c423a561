// TDecoderD34 (channel type 10): the current-generation decoder on USB (vendor 04D8, product 0052,
// WinUSB; the HID variant product 003F). It opens no port by itself: it subscribes to the
// process-wide TUSB_Manager, which asks it whether an arriving device is its own and reports arrival
// and removal; on arrival it creates the USB link, which splits the stream into messages 100..103.
// Its reading thread TPotokReadD34 brings the device up and feeds the data processing.
//
// The link is shared: the decoder holds it under a lock and hands a std::shared_ptr to each user
// (the reading thread's stream wait, every request), so replacing or dropping it on a detach never
// frees it under a thread that is still waiting on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "decoders/q7/decoder_q7.h"
#include "decoders/q7/potok_read_q7_family.h"
#include "links/usb_exchange.h"
#include "links/usb_manager.h"
#include "platform/sync.h"

class TDecoderD34;

class TPotokReadD34 : public TPotokReadQ7Family<TDecoderD34> {
 public:
  TPotokReadD34(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  ~TPotokReadD34() override;
  // Terminated flag and stop event, then up to threadStopRounds waits; joined in every case.
  int32_t StopPotok() override;

 protected:
  int32_t WaitAdapter() override;
  int32_t AfterDeviceStarted() override;
  bool RestreamAfterServiceInformation() const override { return false; }
};

class TDecoderD34 : public TDecoderQ7, public IUSB_Listener {
 public:
  static constexpr const char* kDeviceName = "Decoder D34";

  // manager: null for the process-wide one (GetUsbManager); tests may hand in their own.
  TDecoderD34(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager = nullptr);
  // Closes the channel if the owner has not.
  ~TDecoderD34() override;

  // ---- Overrides of TDecoder -----------------------------------------------------------------
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  int32_t Open_Short() override;
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  int32_t SaveToEEPROM(const ServiceInfoBytes& info) override;
  int32_t Close_Short() override;
  int32_t Close() override;
  int32_t ImportantOperationBeginPrepare() override;
  int32_t ImportantOperationEndPrepare() override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  void ClearExchangeBuffers() override;
  void SignalConnectionEvent() override;

  // ---- IUSB_Listener, also the first operations of the lineage --------------------------------
  bool SerialExamination(const _AvailableDevice& device) override;
  void AdapterConnected(const _AvailableDevice& device, uint8_t duringSubscription) override;
  void AdapterDisconnected(const _AvailableDevice& device, uint8_t notConnected) override;

  // ---- Operations of the lineage ---------------------------------------------------------------
  virtual void CreatePotokRead();
  virtual int32_t USB_ManagerSubscription(uint8_t flag);
  virtual std::shared_ptr<TUSB_Exchange> CreateUSBExchange(const _AvailableDevice& device);
  virtual int32_t WaitAnswer(int32_t code, std::span<uint8_t> buffer, int32_t& length);
  virtual void ClearRequestsAndAnswers();
  virtual bool LinkAbsent();

  // ---- For the reading thread and tests ------------------------------------------------------
  std::shared_ptr<TUSB_Exchange> CurrentLink();
  platform::Event& ConnectionEvent() { return *connectionEvent_; }
  // A device reported connected (AdapterConnected) whose link is still open: the reading thread
  // brings it up without waiting for another report (the manager sends none while it stays).
  bool DeviceGiven();
  TPotokReadD34* Thread() { return thread_.get(); }
  std::string DevicePath();
  const char* ExpectedDeviceName() const { return expectedDeviceName_; }
  // 0 when the thread was stopped in time (or none ran), else 1; the thread is joined either way.
  int32_t ClosePotokRead();

 protected:
  // Keeps and starts the class's reading thread (made by CreatePotokRead) unless one runs.
  void AdoptThread(std::unique_ptr<TPotokReadD34> thread);
  // The name SerialExamination expects the device to report (kDeviceName unless a class sets its own).
  void SetExpectedDeviceName(const char* name) { expectedDeviceName_ = name; }
  TUSB_Manager* UsbManager() const { return manager_; }
  // A subscription made by a class's own USB_ManagerSubscription, so that closing removes it.
  void MarkSubscribed() { subscribed_ = true; }
  // The one subscription of the D38 line and the USB indicators: WinUSB class, vendor 04D8,
  // product 0053, no HID variant; logged under tag; 1 on a manager refusal.
  int32_t SubscribeProduct0053(const char* tag, uint8_t flag);
  // The high-speed bulk link of the D38 line and the USB indicators: 512-byte requests and reads.
  std::shared_ptr<TUSB_Exchange> MakeHighSpeedLink();

 private:
  // Takes the link out of the decoder and stops it; users holding it finish on their copy.
  void DropLink();
  // Opens a new link on the device and installs it unless one is installed already; 0 or the
  // opening's code.
  int32_t AttachLink(const _AvailableDevice& device, std::string* deviceName, bool& created);

  TUSB_Manager* manager_;
  const char* expectedDeviceName_ = kDeviceName;
  std::mutex linkLock_;
  std::shared_ptr<TUSB_Exchange> link_;  // under linkLock_
  std::string devicePath_;               // under linkLock_
  std::unique_ptr<TPotokReadD34> thread_;
  std::unique_ptr<platform::Event> connectionEvent_;
  std::unique_ptr<platform::Event> disconnectionEvent_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> deviceGiven_{false};  // set by AdapterConnected, cleared with the link
  std::atomic<bool> subscribed_{false};
  std::mutex closeLock_;  // Close and Close_Short run one at a time
};
