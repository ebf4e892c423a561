// TListenerToHandler: the adapter between one decoder's listener calls and the client's callback,
// and the table of the library's live handles. C++ only (tests reach it in-process).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "decoders/decoder.h"
#include "ostrel/ostrel_core.h"

namespace ostrel {

// One per decoder. Its construction registers it with the decoder (AddListener). Data go to the
// callback as event 100 with the decoder's record, messages as event 103 with a record of its own
// (time, the code's low 8 bits, the rest zero); the listener flag is not passed on; speed,
// temperature and component calls are not passed on. A null callback is never called. While it
// is inactive it calls nothing; every call happens under the decoder's listener lock.
class TListenerToHandler final : public IDecoderListener {
 public:
  TListenerToHandler(TDecoder* decoder, Handler callback, uintptr_t userData);
  // Detach.
  ~TListenerToHandler() override;
  TListenerToHandler(const TListenerToHandler&) = delete;
  TListenerToHandler& operator=(const TListenerToHandler&) = delete;

  void ReceiveData(DecoderDataRecord* record) override;
  void ReceiveSpeed(double time, float speed, float power) override;
  void ReceiveTemperature(float temperature) override;
  void ReceiveMessage(double time, int32_t code, uint8_t flag) override;
  void ReceiveComponents(double time, std::span<const float> values) override;

  // Removes the adapter from its decoder (once; later calls find nothing): 1 when it was not in
  // the decoder's list, 2 when other listeners remain, 0 when the list is now empty, after which
  // the decoder is closed. Logged under "TDecoder::RemoveListener".
  int32_t Detach();

  // Off: no callback is made. Deactivate returns once a callback running on another thread has
  // returned (it takes the decoder's listener lock); from inside a callback it only clears the
  // flag.
  void Activate() { active_.store(true); }
  void Deactivate();
  bool Active() const { return active_.load(); }

  // True while the calling thread is inside a callback of this adapter.
  bool InCallbackOnThisThread() const;
  // True while the calling thread is inside a callback of any adapter.
  static bool InAnyCallbackOnThisThread();

 private:
  void Call(uint32_t event, void* record);

  TDecoder* const decoder_;
  const Handler callback_;
  const uintptr_t userData_;
  std::atomic<bool> active_{true};
};

// One live handle: the decoder, its parameter record and its adapter (null when it could not be
// allocated). Never freed: a handle stays valid until the process ends.
struct HandleEntry {
  std::unique_ptr<DecoderParams> Params;
  std::unique_ptr<TDecoder> Decoder;
  std::unique_ptr<TListenerToHandler> Adapter;
  std::mutex Lifecycle;                   // Open and Close from outside callbacks, one at a time
  std::atomic<bool> ClosePending{false};  // closed from inside a callback; completed by the next Open/Close
};

// Takes a constructed decoder (and its record) as a new handle with an adapter for the callback;
// returns the handle (the decoder's address). Used by Create and by in-process tests.
void* Adopt(std::unique_ptr<TDecoder> decoder, std::unique_ptr<DecoderParams> params, Handler callback,
            uintptr_t userData);
// The entry of a live handle, or null.
HandleEntry* FindHandle(const void* handle);

}  // namespace ostrel
