// The classic RS-485 decoders: D15 (channel type 1) and D27 (type 7) on an RS-485 line, D21
// (type 8) the same family alone on its RS-232 port. They speak the classic command set inside
// the maker's frame ([address][command][n][data][CRC-16/MODBUS, low byte first]) through a
// TModbusMaster (links/modbus_master.h), which owns the port and serialises the requests of every
// decoder on it. Each decoder polls its device from a polling thread of its own
// (potok_read_classic485.h).
//
// Masters: one per COM port, shared by the D15 and D27 decoders on that port and counted in a
// process-wide registry under a lock; a decoder on another port gets a master of its own. D21
// always makes its own. A decoder holds its master through a shared pointer and every request
// works on its own copy, so a master released by Close outlives the requests still in flight.
// Close and the important-operation pair stop and join the polling thread before the master goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "decoders/com_port_settings.h"
#include "decoders/decoder.h"
#include "decoders/potok_read_base.h"
#include "links/modbus_master.h"

// A master and the port settings it was opened with (the master keeps a pointer to them).
struct ClassicMaster {
  ModbusPortSettings settings;
  TModbusMaster master;
  int comPort = 0;
  ClassicMaster(uint8_t logFlag, int32_t number) : master(logFlag, number) {}
};

class TDecoderMODBUS : public TDecoder {
 public:
  TDecoderMODBUS(uint32_t nKan, uint8_t address, uint32_t comPort, const ComPortSettings& settings,
                 uint8_t debugFlag, DecoderParams* params);
  ~TDecoderMODBUS() override;

  // ---- Overrides -----------------------------------------------------------------------------------
  // The frame to the master; then the checks in order: no master 11; the master's failure as it
  // is; the error code of the answer (GetAnswerErrorCode); a foreign address is only logged; a
  // wrong CRC gives 4. The whole answer frame goes to the caller.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  int32_t Open_Short() override;
  // Opens the master (its failure code, 6), stores the start counter and starts the polling
  // thread, which starts the device itself. The streaming mode is always 0.
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  int32_t SetParametrs(int64_t startCounter, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                       uint32_t filterIndex, std::span<const float, 6> corrections) override;
  double GetSamplePeriod() override;
  int32_t Close_Short() override;
  // Base Close; the polling thread stopped, joined and deleted; STOP_MEASURING; the master
  // released. From inside a listener call on the polling thread the thread is only asked to stop.
  int32_t Close() override;
  // Stops and joins the polling thread, then STOP_MEASURING.
  int32_t ImportantOperationBeginPrepare() override;
  // A new polling thread, which starts the device itself.
  int32_t ImportantOperationEndPrepare() override;
  int32_t FullDecoderStart() override;
  void BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                    int32_t& requestLength) override;
  void ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength) override;
  void RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                     std::vector<std::string>& values) override;
  void AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                    std::vector<std::string>& values) override;

  // ---- Operations of the lineage, in their order ---------------------------------------------------
  // 0, or 6 when the port cannot be opened.
  virtual int32_t OpenModbusMaster();
  virtual void DestroyModbusMaster();
  // Makes and starts the polling thread of the class (none here).
  virtual void CreatePotokRead();
  // 0 unless the answer is an exception answer, then its error code.
  virtual int32_t GetAnswerErrorCode(std::span<const uint8_t> answer);

  // ---- For the polling threads and tests ---------------------------------------------------------
  uint8_t Address() const { return address_; }
  uint32_t ComPort() const { return comPort_; }
  // The master in use (null while none), for comparisons.
  const TModbusMaster* Master();
  TPotokReadBASE* Thread();
  // Masters in the registry (open ports of the D15 and D27 decoders) and the open count of one.
  static size_t SharedMasterCount();
  static uint32_t OpenModbusMasterCount(uint32_t comPort);

 protected:
  // Takes ownership of a polling thread made suspended, publishes it and starts it.
  void AdoptThread(std::unique_ptr<TPotokReadBASE> thread);
  std::shared_ptr<ClassicMaster> CurrentMaster();
  void SetMaster(std::shared_ptr<ClassicMaster> master);
  ModbusPortSettings PortSettings() const;
  void LogModbus(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // Stops, joins and deletes the polling thread (a derived destructor calls it before its parts go).
  void StopThread();

 private:
  std::string portName_;
  const uint32_t comPort_;
  const uint8_t address_;
  const ComPortSettings settings_;
  double samplePeriod_;
  std::mutex masterLock_;
  std::shared_ptr<ClassicMaster> master_;  // under masterLock_
  std::mutex threadLock_;
  std::unique_ptr<TPotokReadBASE> thread_;
  std::unique_ptr<TPotokReadBASE> endedThread_;  // stopped from its own thread, joined later
};

class TDecoderD15 : public TDecoderMODBUS {
 public:
  TDecoderD15(uint32_t nKan, uint8_t address, uint32_t comPort, const ComPortSettings& settings,
              uint8_t debugFlag, DecoderParams* params);
  ~TDecoderD15() override;

  void CreatePotokRead() override;
  int32_t GetAnswerErrorCode(std::span<const uint8_t> answer) override;
  // Takes only the corrections: into DecoderParams, SetPopravka, then the clock reference.
  int32_t SetParametrs(int64_t startCounter, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                       uint32_t filterIndex, std::span<const float, 6> corrections) override;
  // SET_DECODER_PARAM with the 4-byte block of the first correction (negated when Inversion is set).
  int32_t SetPopravka(std::span<const float, 6> corrections) override;
  // The D15 clock is never set: 0 without sending.
  int32_t SetDecoderCurrentTime(double seconds) override;
  // The 7-byte start block.
  int32_t DecoderStart(uint8_t streamingMode, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                       std::span<const float, 6> corrections, uint8_t vneshnDatchSkor) override;
  // The service information (ReadTransducerParametrs); time is the computer time.
  int32_t TestingTransducerAccess(double& time) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  int32_t BeginCalculateTimeStep() override;
  int32_t EndCalculateTimeStep() override;
};

class TDecoderD27 : public TDecoderMODBUS {
 public:
  TDecoderD27(uint32_t nKan, uint8_t address, uint32_t comPort, const ComPortSettings& settings,
              uint8_t debugFlag, DecoderParams* params);
  ~TDecoderD27() override;

  void CreatePotokRead() override;
  // GET_STATE: 1 when it fails, 2 when no transducer is connected, else 0; time the block's time.
  int32_t TestingTransducerAccess(double& time) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
};

class TDecoderD21 : public TDecoderD27 {
 public:
  TDecoderD21(uint32_t nKan, uint32_t comPort, const ComPortSettings& settings, uint8_t debugFlag,
              DecoderParams* params);
  ~TDecoderD21() override;
  // A master of its own on its own port and settings.
  int32_t OpenModbusMaster() override;
  void DestroyModbusMaster() override;
};

std::unique_ptr<TDecoder> CreateClassicRs485Decoder(int32_t type, uint32_t nKan, uint8_t address,
                                                    uint32_t comPort, const ComPortSettings& settings,
                                                    uint8_t debugFlag, DecoderParams* params);
