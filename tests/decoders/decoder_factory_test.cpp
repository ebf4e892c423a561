// The per-type construction shared by the measuring program and the decoder library: the families
// in the tree give their class, every other code gives nothing.
#include "decoders/decoder_factory.h"

#include <gtest/gtest.h>

#include <memory>

#include "decoders/classic/decoder_com.h"
#include "decoders/classic/decoder_d14.h"
#include "decoders/classic/decoder_d24.h"
#include "decoders/classic/decoder_ethernet.h"
#include "decoders/classic/decoder_modbus.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_can.h"
#include "decoders/q7/decoder_d31.h"
#include "decoders/q7/decoder_d34.h"
#include "decoders/q7/decoder_d35.h"
#include "decoders/q7/decoder_d38.h"
#include "decoders/q7/decoder_eth.h"
#include "decoders/q7/decoder_vcom.h"
#include "decoders/q7/indicators.h"
#include "decoders/remote/decoder_remote.h"
#include "decoders/simulator/decoder_simulator.h"
#include "decoders/wifi/decoder_wifi.h"
#include "devicesim/usb_sim_backend.h"

namespace {

// One switch holds the whole expected mapping, so a family added to the factory fails in the
// default branch until it gets a case here. ASSERT_NE leaves the test function at the first wrong
// class, and the codes after it are then not tried.
TEST(DecoderFactory, BuiltFamiliesGiveTheirClassEveryOtherCodeNothing) {
  // Declaration order matters: the manager holds a pointer to the backend and args a pointer to
  // the manager. Locals are destroyed in reverse, so the backend goes last, after the scope and
  // the manager.
  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope(backend);
  TUSB_Manager manager(0, &backend);
  DecoderConstructionArgs args;
  args.UsbManager = &manager;
  // The range starts one below zero and runs two past kDecoderTypeCount, so codes outside the
  // table on both sides must also give nothing.
  for (int32_t type = -1; type <= kDecoderTypeCount + 2; ++type) {
    SCOPED_TRACE(type);
    DecoderParams params;
    // The cast wraps for -1, which is stored as 255, while the factory call below receives the
    // signed code itself.
    params.DecoderType = static_cast<uint8_t>(type);
    params.AveragingFactor = 1;
    std::unique_ptr<TDecoder> d = CreateDecoderOfType(type, 3, 0, &params, args);
    // A null decoder makes every dynamic_cast null as well, so each ASSERT_NE checks both that
    // something was built and that it has the right class.
    switch (type) {
      case kTypeSimulatorD34:
        ASSERT_NE(dynamic_cast<TDecoderSIMULATOR*>(d.get()), nullptr);
        break;
      case kTypeSimulatorD38:
        ASSERT_NE(dynamic_cast<TDecoderSIMULATOR6*>(d.get()), nullptr);
        break;
      case kTypeD31Rs232:
        ASSERT_NE(dynamic_cast<TDecoderD31*>(d.get()), nullptr);
        break;
      case kTypeD11Com:
        ASSERT_NE(dynamic_cast<TDecoderCOM*>(d.get()), nullptr);
        break;
      case kTypeD15Modbus:
        ASSERT_NE(dynamic_cast<TDecoderD15*>(d.get()), nullptr);
        break;
      case kTypeD27Rs485:
        ASSERT_NE(dynamic_cast<TDecoderD27*>(d.get()), nullptr);
        // dynamic_cast also accepts derived classes, so the positive check alone would pass for a
        // subclass. The EXPECT_EQ against nullptr, here and in the cases below, rules out the more
        // specific class.
        EXPECT_EQ(dynamic_cast<TDecoderD21*>(d.get()), nullptr);
        break;
      case kTypeD21Rs232:
        ASSERT_NE(dynamic_cast<TDecoderD21*>(d.get()), nullptr);
        // No address is set in args here, so 1 is what the channel gets when the caller chooses
        // none.
        EXPECT_EQ(dynamic_cast<TDecoderD21*>(d.get())->Address(), 1);
        break;
      case kTypeD34Usb:
        ASSERT_NE(dynamic_cast<TDecoderD34*>(d.get()), nullptr);
        break;
      case kTypeD14Usb:
        ASSERT_NE(dynamic_cast<TDecoderD14*>(d.get()), nullptr);
        break;
      case kTypeD24Usb:
        ASSERT_NE(dynamic_cast<TDecoderD24*>(d.get()), nullptr);
        break;
      case kTypeIndicatorD31Usb:
        ASSERT_NE(dynamic_cast<TIndicatorUSB*>(d.get()), nullptr);
        break;
      case kTypeIndicatorD31Rs232:
        ASSERT_NE(dynamic_cast<TIndicator232*>(d.get()), nullptr);
        break;
      case kTypeD35Rs485:
        ASSERT_NE(dynamic_cast<TDecoderD35*>(d.get()), nullptr);
        EXPECT_EQ(dynamic_cast<TIndicator485*>(d.get()), nullptr);
        break;
      case kTypeIndicatorD31Rs485:
      case kTypeIndicatorD31Vcom:  // without VComProtocolType
        ASSERT_NE(dynamic_cast<TIndicator485*>(d.get()), nullptr);
        EXPECT_EQ(dynamic_cast<TIndicator485_6*>(d.get()), nullptr);
        break;
      case kTypeD38Rs485:
      case kTypeIndicatorD38Vcom:  // without VComProtocolType
        ASSERT_NE(dynamic_cast<TIndicator485_6*>(d.get()), nullptr);
        break;
      case kTypeD38Usb:
        ASSERT_NE(dynamic_cast<TDecoderD38V2*>(d.get()), nullptr);
        EXPECT_EQ(dynamic_cast<TIndicatorS73_USB*>(d.get()), nullptr);
        break;
      case kTypeIndicatorS73Usb:
        ASSERT_NE(dynamic_cast<TIndicatorS73_USB*>(d.get()), nullptr);
        break;
      case kTypeIndicatorD31Ethernet:
        ASSERT_NE(dynamic_cast<TIndicatorETH*>(d.get()), nullptr);
        EXPECT_EQ(dynamic_cast<TDecoderD38_ETH*>(d.get()), nullptr);
        break;
      case kTypeIndicatorS73Can:
        ASSERT_NE(dynamic_cast<TIndicatorS73_CAN*>(d.get()), nullptr);
        break;
      case kTypeIndicatorD31Can:
        ASSERT_NE(dynamic_cast<TIndicatorD31_CAN*>(d.get()), nullptr);
        break;
      case kTypeD38Ethernet:
        ASSERT_NE(dynamic_cast<TDecoderD38_ETH*>(d.get()), nullptr);
        break;
      case kTypeS66WGWifi:
        ASSERT_NE(dynamic_cast<TTransducerS66WG*>(d.get()), nullptr);
        break;
      case kTypeRemote:
        ASSERT_NE(dynamic_cast<TDecoderREMOTE*>(d.get()), nullptr);
        break;
      case kTypeD28Ethernet:
        ASSERT_NE(dynamic_cast<TDecoderETHERNET*>(d.get()), nullptr);
        break;
      default:
        EXPECT_EQ(d, nullptr);
        // This continues the for loop, not the switch: the checks after the switch dereference d,
        // which is null for these codes.
        continue;
    }
    EXPECT_EQ(d->NKan, 3u);
    // The decoder keeps the caller's pointer rather than a copy, so params must outlive it. Here
    // params is declared before d and is therefore destroyed after it.
    EXPECT_EQ(d->Params, &params);
    // The factory must hand back a decoder whose second construction phase has already run; the
    // caller does not call Initialize itself.
    EXPECT_TRUE(d->Initialized());
    d->Close();
  }
}

// The same address 7 and port 5 are offered to every case, so the values read back show that they
// came from args and not from defaults.
TEST(DecoderFactory, Rs485ChannelsTakeTheirAddressAndPort) {
  DecoderConstructionArgs args;
  args.ModbusDeviceAddress = 7;
  args.ComPortNumber = 5;
  struct Case {
    int32_t type;
    // Goes into VComProtocolType. Both Vcom type codes are listed with 0 and with 1, because the
    // class depends on this flag as well as on the code.
    uint8_t vcom;
    bool built;  // an RS-485 channel (else the virtual-COM class)
  };
  // Each element names Case explicitly because the loop deduces its initializer_list type from the
  // elements; bare braces would not compile.
  for (const Case c : {Case{kTypeD35Rs485, 0, true}, Case{kTypeIndicatorD31Rs485, 0, true},
                       Case{kTypeIndicatorD31Vcom, 0, true}, Case{kTypeIndicatorD31Vcom, 1, false},
                       Case{kTypeD38Rs485, 0, true}, Case{kTypeIndicatorD38Vcom, 0, true},
                       Case{kTypeIndicatorD38Vcom, 1, false}}) {
    SCOPED_TRACE(c.type);
    DecoderParams params;
    params.DecoderType = static_cast<uint8_t>(c.type);
    params.AveragingFactor = 1;
    params.VComProtocolType = c.vcom;
    std::unique_ptr<TDecoder> d = CreateDecoderOfType(c.type, 2, 0, &params, args);
    if (!c.built) {
      // With VComProtocolType the channel is the virtual-COM class on its COM port.
      auto* vcom = dynamic_cast<TIndicatorVCOM*>(d.get());
      ASSERT_NE(vcom, nullptr);
      // Compares two booleans, so it works in both directions: the D38 code must give
      // TDecoderD38_VCOM, and the D31 code must give a TIndicatorVCOM that is not one.
      EXPECT_EQ(dynamic_cast<TDecoderD38_VCOM*>(d.get()) != nullptr, c.type == kTypeIndicatorD38Vcom);
      EXPECT_EQ(vcom->ComPort(), 5);
      continue;
    }
    // The indicator classes expected for these codes in the test above pass this cast too, so
    // address and port can be read through TDecoderD35 for every RS-485 case.
    auto* d35 = dynamic_cast<TDecoderD35*>(d.get());
    ASSERT_NE(d35, nullptr);
    EXPECT_EQ(d35->Address(), 7);
    EXPECT_EQ(d35->ComPort(), 5);
  }
}

TEST(DecoderFactory, NullParamsGiveNothing) {
  // The type code is one that does build when given params, so the null result here comes from the
  // missing params and not from an unknown code.
  EXPECT_EQ(CreateDecoderOfType(kTypeSimulatorD34, 1, 0, nullptr, {}), nullptr);
}

}  // namespace
