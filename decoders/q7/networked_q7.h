// TNetworkedQ7<LinkT, ThreadT>: what the current-generation decoders on a network link share (the
// Ethernet indicator on TETH_Exchange, the Wi-Fi transducer on TWIFI_Exchange). The link is held
// as a std::shared_ptr: the reading thread and every request work on their own copy, so Close can
// drop it while the thread still waits on it. The reading thread (ThreadT) is made when an opening
// streams; the link's listener sets the connection event. The transport makes and closes its link
// (CreateExchangeDriver, CloseExchangeDriver).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "decoders/potok_read_base.h"
#include "decoders/q7/decoder_q7.h"
#include "foundation/ret_codes.h"
#include "platform/sync.h"

template <class LinkT, class ThreadT>
class TNetworkedQ7 : public TDecoderQ7 {
 public:
  TNetworkedQ7(uint32_t nKan, uint32_t port, uint8_t debugFlag, DecoderParams* params, const char* className)
      : TDecoderQ7(nKan, debugFlag, params),
        className_(className),
        port_(port),
        connectionEvent_(platform::Event::Mode::Auto, false, "ConnectionEvent_" + std::to_string(nKan)),
        disconnectionEvent_(platform::Event::Mode::Auto, false,
                            "DisconnectionEvent_" + std::to_string(nKan)) {}

  std::shared_ptr<LinkT> CurrentLink() {
    std::lock_guard lock(linkLock_);
    return link_;
  }
  ThreadT* Thread() { return thread_.get(); }
  platform::Event& ConnectionEvent() { return connectionEvent_; }
  // The unit went away (a request got 1, the stream broke): both off flags, the service
  // information and time reference cleared, message 6 when the decoder counted as up.
  void MarkLost(const char* operation) { MarkLinkLost(className_, operation); }
  // A request that got neither an answer nor a refusal: a lost link is marked (MarkLost), anything
  // else logged. Returns rc.
  int32_t RequestFailed(int32_t rc) {
    if (rc == RET_CODE_DECODER_OFF) {
      MarkLost("SendRequest");
    } else {
      LogRequestFailure(className_, rc);
    }
    return rc;
  }

  virtual int32_t CreateExchangeDriver() = 0;
  virtual int32_t CloseExchangeDriver() = 0;
  void CreatePotokRead() {
    LogAs(className_, "CreatePotokRead", "Вход NKan=%d", static_cast<int>(NKan));
    if (!thread_) {
      thread_ = TPotokReadBASE::Create<ThreadT>(false, DebugFlag, Params, NKan);
      PotokRead = thread_.get();
    }
    LogAs(className_, "CreatePotokRead", "Выход NKan=%d", static_cast<int>(NKan));
  }
  int32_t ClosePotokRead() { return CloseOwnedThread(className_, thread_); }

  // The reading thread first, then the unit stopped while it is up, then the link.
  int32_t Close() override {
    const int n = static_cast<int>(NKan);
    LogAs(className_, "Close", "Вход NKan=%d", n);
    TDecoderQ7::Close();
    ClosePotokRead();
    if (!Params->DecoderOff && CurrentLink()) {
      LogAs(className_, "Close", "Остановка апп декодера NKan=%d", n);
      std::array<uint8_t, kMaxAnswerSize> answer{};
      int32_t length = 0;
      DecoderStop(answer, length);
    }
    const int32_t rc = CloseExchangeDriver();
    Params->DecoderOff = 1;
    Params->DatchikOff = 1;
    LogAs(className_, "Close", "Выход NKan=%d", n);
    return rc;
  }
  void ClearExchangeBuffers() override {
    if (std::shared_ptr<LinkT> link = CurrentLink()) link->ClearAnswers();
  }

 protected:
  // The opening both share: the link made; with streaming the reading thread brings the unit up,
  // else the unit is waited for (waitMs) and started here (CompleteSynchronousOpen; kind names the
  // link in the log).
  int32_t OpenNetworked(int64_t startCounter, uint8_t streamingMode, int32_t waitMs, const char* kind) {
    const int n = static_cast<int>(NKan);
    LogAs(className_, "Open", "Вход RP=%d NKan=%d", streamingMode, n);
    BeginOpen(startCounter, streamingMode);
    connectionEvent_.Reset();
    disconnectionEvent_.Reset();
    CreateExchangeDriver();
    if (streamingMode != 0) {
      CreatePotokRead();
      LogAs(className_, "Open", "Выход NKan=%d", n);
      return RET_CODE_OK;
    }
    return CompleteSynchronousOpen(className_, connectionEvent_, waitMs, kind);
  }

  const char* className_;
  const uint32_t port_;
  std::mutex linkLock_;
  std::shared_ptr<LinkT> link_;  // under linkLock_
  std::unique_ptr<ThreadT> thread_;
  platform::Event connectionEvent_;
  platform::Event disconnectionEvent_;
};
