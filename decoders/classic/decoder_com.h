// TDecoderCOM (channel type 2, "D11 (COM)"): the classic decoder that streams over a COM port and
// takes no requests. It owns its reading thread TPotokReadCOM, which opens the port itself
// (115,200 baud, 8O1, DTR on, RTS off), finds the 4-byte frames in the byte stream, resynchronises
// after a fault, unpacks two samples a frame, times them by counting (the decoder has no clock),
// collects the serial channel that carries the transducer's code and temperature, builds the
// service information from that code and the sensor passports, scales the samples and computes
// speed and power from the mark bit. The pure pieces are in d11_stream.h.
//
// The thread publishes the service information it built under a lock; ReadTransducerParametrs
// (any thread) takes it from there, and its waits end as soon as the decoder is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoders/classic/d11_stream.h"
#include "decoders/decoder.h"
#include "decoders/potok_read_base.h"
#include "platform/serial.h"
#include "platform/sync.h"

class TDecoderCOM;

class TPotokReadCOM : public TPotokReadBASE {
 public:
  TPotokReadCOM(bool createSuspended, uint8_t comPort, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  ~TPotokReadCOM() override;

  void Read() override;

  // ---- Steps of Read, public for the tests ----------------------------------------------------------
  // Opens and configures the port; false (logged) when any step fails.
  bool CreateComPort();
  // One read of up to count bytes into buffer, within d11ReadMs: 0 all came, 44 the stop, 1 nothing
  // came or the port went away (the decoder is off), 8 fewer bytes came, 3 the port failed. got: the
  // bytes that came, in every case (they are kept by the caller). A port that went away (an adapter
  // pulled out) is closed, and opened again by a later read as soon as it is listed (1 until then).
  int32_t ReadFromCOMPort(uint8_t* buffer, size_t count, size_t& got);
  // The connection state after a read result (messages 7, 5, 6, 9); gives the result back.
  int32_t AnalizKodaZavershenia(int32_t result);
  // Walks the frames of the bytes held (a fault resynchronises); leaves the unfinished tail
  // (at most 3 bytes) at the front of the buffer. False when the thread was told to stop.
  bool ProcessBuffer(std::vector<uint8_t>& buffer);

  uint64_t SampleCounter() const { return sampleCounter_; }
  uint64_t SyncFaults() const { return syncFaults_.load(); }
  uint64_t ReadsDone() const { return reads_.load(); }

 private:
  // One valid frame: its serial bit, then (while the service information is known) its samples.
  void SyncFault();
  void TakeFrame(std::span<const uint8_t, d11::kFrameSize> frame);
  void SerialBlockReceived(const d11::SerialBlock& block);  // Sdvig
  void SampleStep(double t, d11::Sample sample);
  void ResetSerialChannel();
  void ClosePort();
  // The port opened again once it is listed (GetListCOM); false while it is not there.
  bool ReopenComPort();
  TDecoderCOM& Com() const;
  double Now() const { return currentTime_; }

  const uint8_t comPort_;
  platform::SerialPort port_;
  uint64_t sampleCounter_ = 0;
  double currentTime_ = 0;
  d11::SerialReceiver serial_;
  bool codeAccepted_ = false;
  uint8_t acceptedHigh_ = 0;
  uint8_t acceptedLow_ = 0;
  uint32_t id10_ = 0;
  double scale_ = 1.0;
  float temperature_ = 0;
  float lastPushedTemperature_ = 1000.0f;
  d11::SpeedComputer speed_;
  bool lastMark_ = false;  // the mark bit of the last sample unpacked, counted or not
  DecoderDataRecord record_{};
  bool syncFaultReported_ = false;
  // A valid frame was taken and no fault came since: bytes to skip now mean a lost sync.
  bool inSync_ = false;
  uint32_t ioErrors_ = 0;
  std::atomic<uint64_t> syncFaults_{0};
  std::atomic<uint64_t> reads_{0};
};

class TDecoderCOM : public TDecoder {
 public:
  TDecoderCOM(uint32_t nKan, uint8_t comPort, uint8_t debugFlag, DecoderParams* params);
  ~TDecoderCOM() override;

  // Stores the start counter and the streaming mode and starts the reading thread, which opens
  // the port. 0.
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  // Without a thread 1; otherwise up to d11IdAttempts looks, each after d11IdPauseMs, for the
  // service information the thread built (2 when it never came, 44 when the decoder was closed
  // meanwhile). The serial text is "%.05d" of ID10.
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  double GetSamplePeriod() override;
  // Base Close, then the thread is stopped, joined and deleted. From inside a listener call on the
  // reading thread it only asks the thread to stop; the next Open, Close or the destructor joins it.
  int32_t Close() override;

  // ---- For the reading thread ---------------------------------------------------------------------
  void PublishServiceInfo(const ServiceInfoBytes& info, uint32_t id10);
  void WithdrawServiceInfo();
  uint8_t ComPort() const { return comPort_; }
  TPotokReadCOM* Thread();

 private:
  void StopThread();

  const uint8_t comPort_;
  std::mutex threadLock_;
  std::unique_ptr<TPotokReadCOM> thread_;
  std::unique_ptr<TPotokReadCOM> endedThread_;  // stopped from its own thread, joined later
  platform::Event closed_{platform::Event::Mode::Manual};
  std::mutex builtLock_;
  bool built_ = false;
  ServiceInfoBytes builtInfo_{};
  uint32_t builtId10_ = 0;
};

std::unique_ptr<TDecoderCOM> CreateD11Decoder(uint32_t nKan, uint8_t comPort, uint8_t debugFlag,
                                              DecoderParams* params);
