/*
 * Names the worker's thread after its channel, and closes the worker by refusing new work,
 * cancelling the runner and emptying its queue.
 */
#include "channels/device/channel_worker.h"

#include <string>

namespace {

std::string WorkerThreadName(int32_t channel) {
  return "chan-worker" + std::to_string(channel);
}

}  // namespace

TChannelWorker::TChannelWorker(QObject* window, TDecoder* decoder, int32_t channel)
    : decoder_(decoder), runner_(window, WorkerThreadName(channel)) {}

void TChannelWorker::Close() {
  closed_ = true;
  runner_.Cancel();
  runner_.DropPending();
}
