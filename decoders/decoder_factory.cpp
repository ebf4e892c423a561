/*
 * Turns a channel type code into a decoder object owned by the caller. CreateDecoderOfType first
 * rejects null parameters, then asks the type table whether the code has a class at all, and only
 * then lets Construct pick the creating function. Construct tries the simulators before its switch
 * and passes each family just the arguments it needs, some of them repacked by the small settings
 * helpers. The table and the switch decide separately, so a new type has to be added to both.
 */
#include "decoders/decoder_factory.h"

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
#include "decoders/simulator/simulator_factory.h"
#include "decoders/wifi/decoder_wifi.h"
#include "foundation/dbg_print.h"

namespace {

constexpr const char* kTag = "CreateDecoderOfType";

// The RS-485 port settings of a channel: 8 data bits, parity and stop bits as stored.
ModbusPortSettings ModbusSettingsOf(const DecoderConstructionArgs& args) {
  // The stored DataBits is not read: a channel saved with 7 still gets 8 here, whereas
  // D31SettingsOf passes the stored number on.
  return ModbusPortSettings{args.PortSettings.Speed, 8, args.PortSettings.Parity, args.PortSettings.StopBits};
}

D31PortSettings D31SettingsOf(const DecoderConstructionArgs& args) {
  return D31PortSettings{args.PortSettings.Speed, args.PortSettings.DataBits, args.PortSettings.Parity,
                         args.PortSettings.StopBits};
}

// The order follows the fields of CanChannelSettings: message ID, filter, bit rate, then the
// converter's COM port.
CanChannelSettings CanSettingsOf(const DecoderConstructionArgs& args) {
  return CanChannelSettings{args.MessageID, args.AcceptanceFilter, args.CANBaudRate, args.ComPortNumber};
}

// One line per decoder family present in the tree; null for a type nobody builds yet.
std::unique_ptr<TDecoder> Construct(int32_t type, uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                    const DecoderConstructionArgs& args) {
  // Must come before the switch, which has no case for the simulator types 4 and 14; without this
  // test they would reach the default and give null.
  if (IsSimulatorType(type)) return CreateSimulatorDecoder(type, nKan, debugFlag, params);
  switch (type) {
    case kTypeD15Modbus:
    case kTypeD27Rs485:
    case kTypeD21Rs232:
      // Three types share this call, so the type code goes along to tell them apart. The port
      // settings are passed as stored, without the repacking the other RS-485 types get.
      return CreateClassicRs485Decoder(type, nKan, args.ModbusDeviceAddress, args.ComPortNumber,
                                       args.PortSettings, debugFlag, params);
    case kTypeRemote:
      return CreateRemoteDecoder(nKan, args.ServerChannelNumber, args.ServerBasePortNumber,
                                 args.ServerAddress, debugFlag, params);
    case kTypeD28Ethernet:
      return CreateEthernetClassicDecoder(nKan, args.ServerBasePortNumber, args.ServerAddress, debugFlag,
                                          params);
    case kTypeD11Com:
      return CreateD11Decoder(nKan, args.ComPortNumber, debugFlag, params);
    case kTypeD14Usb:
      // The USB manager pointer is forwarded as it came, null included; null is a valid choice
      // here and stands for the process-wide manager.
      return MakeDecoder<TDecoderD14>(nKan, debugFlag, params, args.UsbManager);
    case kTypeD24Usb:
      return MakeDecoder<TDecoderD24>(nKan, debugFlag, params, args.UsbManager);
    case kTypeD31Rs232:
      return CreateD31Decoder(nKan, args.ComPortNumber, D31SettingsOf(args), debugFlag, params);
    case kTypeD34Usb:
      return MakeDecoder<TDecoderD34>(nKan, debugFlag, params, args.UsbManager);
    case kTypeD35Rs485:
      return CreateD35Decoder(nKan, args.ModbusDeviceAddress, args.ComPortNumber, ModbusSettingsOf(args),
                              debugFlag, params);
    case kTypeD38Usb:
      return CreateD38V2Decoder(nKan, debugFlag, params, args.UsbManager);
    case kTypeIndicatorS73Usb:
      return CreateIndicatorS73USB(nKan, debugFlag, params, args.UsbManager);
    case kTypeD38Rs485:
      // The same creating function also serves type 25 without the virtual-COM protocol; only
      // there the port settings are a constant instead of the channel's own.
      return CreateIndicator485_6(nKan, args.ModbusDeviceAddress, args.ComPortNumber, ModbusSettingsOf(args),
                                  debugFlag, params);
    case kTypeIndicatorD38Vcom:
      // Any nonzero VComProtocolType selects the virtual-COM class. This has to match the choice
      // FindDecoderClass makes from the same field, or the table entry would describe a different
      // class than the one built. For type 25, a value of 1 gives the D38 virtual-COM decoder and
      // 0 gives the 485_6 indicator.
      if (params->VComProtocolType != 0)
        return CreateD38VCOMDecoder(nKan, args.ComPortNumber, kD31VcomPortSettings, debugFlag, params);
      // Uses the fixed kOwnPortRs485Settings, so the speed, parity and stop bits stored in
      // args.PortSettings have no effect on this path.
      return CreateIndicator485_6(nKan, args.ModbusDeviceAddress, args.ComPortNumber, kOwnPortRs485Settings,
                                  debugFlag, params);
    case kTypeIndicatorD31Ethernet:
      return CreateIndicatorETH(nKan, args.ServerBasePortNumber, args.ServerAddress, debugFlag, params);
    case kTypeS66WGWifi:
      // Takes the transducer's text where the other network types take ServerAddress, which is not
      // used for this type.
      return CreateS66WGDecoder(nKan, args.ServerBasePortNumber, args.TransducerText, debugFlag, params);
    case kTypeD38Ethernet:
      return CreateD38ETHDecoder(nKan, args.ServerBasePortNumber, args.ServerAddress, debugFlag, params);
    case kTypeIndicatorS73Can:
      // Both CAN types receive the USB manager in addition to their CAN settings.
      return CreateIndicatorS73CAN(nKan, CanSettingsOf(args), debugFlag, params, args.UsbManager);
    case kTypeIndicatorD31Can:
      return CreateIndicatorD31CAN(nKan, CanSettingsOf(args), debugFlag, params, args.UsbManager);
    case kTypeIndicatorD31Usb:
      return CreateIndicatorUSB(nKan, debugFlag, params, args.UsbManager);
    case kTypeIndicatorD31Rs232:
      return CreateIndicator232(nKan, args.ComPortNumber, D31SettingsOf(args), debugFlag, params);
    case kTypeIndicatorD31Rs485:
      return CreateIndicator485(nKan, args.ModbusDeviceAddress, args.ComPortNumber, ModbusSettingsOf(args),
                                debugFlag, params);
    case kTypeIndicatorD31Vcom:
      // Without the virtual COM protocol the indicator sits alone on its own RS-485 port.
      if (params->VComProtocolType != 0)
        return CreateIndicatorVCOM(nKan, args.ComPortNumber, kD31VcomPortSettings, debugFlag, params);
      // As with type 25, the port settings are the constant ones; only the MODBUS address and COM
      // port number come from the channel.
      return CreateIndicator485(nKan, args.ModbusDeviceAddress, args.ComPortNumber, kOwnPortRs485Settings,
                                debugFlag, params);
    default:
      // Null is reported by the caller as a class absent from the build, so a type listed in the
      // table but lacking a case ends here without a crash.
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<TDecoder> CreateDecoderOfType(int32_t decoderType, uint32_t nKan, uint8_t debugFlag,
                                              DecoderParams* params, const DecoderConstructionArgs& args) {
  // Has to come first, because the table lookup below reads VComProtocolType through this pointer.
  if (params == nullptr) {
    DbgPrintf(debugFlag, kTag, "Нет параметров декодера DecoderType=%d NKan=%u", decoderType, nKan);
    return nullptr;
  }
  const DecoderTypeInfo* info = FindDecoderClass(decoderType, params->VComProtocolType);
  // Type 12 and unknown codes stop here, before any construction is tried; the channel then simply
  // runs without a decoder.
  if (info == nullptr) {
    DbgPrintf(debugFlag, kTag, "Декодер не создаётся DecoderType=%d NKan=%u", decoderType, nKan);
    return nullptr;
  }
  // The decoder is given the raw params pointer, not ownership, so the caller must keep the record
  // alive longer than the decoder.
  std::unique_ptr<TDecoder> decoder = Construct(decoderType, nKan, debugFlag, params, args);
  if (!decoder) {
    // The table entry serves only to name the class in this log line; the null pointer is then
    // returned like any other result, so callers must test it.
    DbgPrintf(debugFlag, kTag, "Класс %s не входит в эту сборку DecoderType=%d NKan=%u", info->className,
              decoderType, nKan);
  }
  return decoder;
}
