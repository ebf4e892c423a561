// The decoder behind a channel window's device session, for tests that check the decoder itself
// (its listeners, its clock, that it is gone). Program code reaches it only through the session.
#pragma once

#include "channels/device/device_session.h"
#include "channels/window/base_channel.h"
#include "tests/support/eventually.h"

struct DeviceSessionProbe {
  static TDecoder* Decoder(const TDeviceSession& session) { return session.decoder_.get(); }
};

namespace testsupport {

// A channel window's device session, as what works on the device reaches it (IDeviceOwner).
inline TDeviceSession& SessionOf(const IDeviceOwner& window) {
  return window.Session();
}

inline TDecoder* DecoderOf(const TFBaseChannel& window) {
  return DeviceSessionProbe::Decoder(SessionOf(window));
}

// The devices' closes behind a closed window read the time-outs (a reading thread's stop): a test's
// time-outs are restored once the closes begun so far have ended.
inline const bool kTimeoutsWaitForCloses =
    (TimeoutReadersWait().store(+[] { TDeviceSession::WaitClosesFinished(TDeviceSession::ClosesBegun()); }),
     true);

}  // namespace testsupport
