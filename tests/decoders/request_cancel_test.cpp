// CancelRequestPauses: a request with retries made off the reading thread (a channel window's
// request worker) stops between its tries once its owner cancels, instead of running through
// every try; with the cancel off again the pauses run their time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "decoders/decoder.h"
#include "foundation/ret_codes.h"
#include "tests/support/eventually.h"

namespace {

TEST(RequestCancel, RetriesOffTheReadingThreadEndAtTheCancel) {
  testsupport::ScopedTimeouts timeouts;
  // Without the cancel this read would pause nine times ten minutes: the device never answers.
  timeouts->readIdAttempts = 9;
  timeouts->readIdPauseMs = 600000;
  DecoderParams params;
  auto decoder = MakeDecoder<TDecoder>(1u, uint8_t{0}, &params);

  std::atomic<int32_t> rc{-1000};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ServiceInfoBytes info{};
    rc = decoder->ReadTransducerParametrs(info, nullptr);
    done = true;
  });
  decoder->CancelRequestPauses(true);
  EXPECT_TRUE(testsupport::Eventually([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(rc.load(), RET_CODE_END_POTOK);

  // Off again: the read makes its tries with their pauses and reports the device's failure.
  decoder->CancelRequestPauses(false);
  timeouts->readIdAttempts = 2;
  timeouts->readIdPauseMs = 1;
  ServiceInfoBytes info{};
  const int32_t again = decoder->ReadTransducerParametrs(info, nullptr);
  EXPECT_NE(again, RET_CODE_END_POTOK);
  EXPECT_NE(again, RET_CODE_OK);
}

}  // namespace
