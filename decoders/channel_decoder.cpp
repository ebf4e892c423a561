/*
 * Turns a channel's configuration into a decoder object. The plan comes first: the type code and
 * the virtual-COM protocol select a class entry, and that entry decides which source fields become
 * constructor arguments and which averaging factor applies. The parameters are then filled from
 * the source and the plan, and the factory is called last with both. The decoder is handed a
 * pointer to the caller's parameters.
 */
#include "decoders/channel_decoder.h"

#include "foundation/dbg_print.h"
#include "links/usb_manager.h"

namespace {

// The source holds a separate averaging factor for each kind of link, and the class entry names
// the one that counts. The return after the switch covers a value outside the enumeration.
uint16_t AveragingOf(const ChannelDecoderSource& s, AveragingSource source) {
  switch (source) {
    case AveragingSource::None:
      return 0;
    case AveragingSource::One:
      return 1;
    case AveragingSource::AveragingFactorUsb_D24:
      return static_cast<uint16_t>(s.AveragingFactorUsb_D24);
    case AveragingSource::AveragingFactorModbus:
      return static_cast<uint16_t>(s.AveragingFactorModbus);
    case AveragingSource::AveragingFactor_Simulator:
      return static_cast<uint16_t>(s.AveragingFactor_Simulator);
    case AveragingSource::AveragingFactorEthernet:
      return static_cast<uint16_t>(s.AveragingFactorEthernet);
    case AveragingSource::AveragingFactorCom_D21:
      return static_cast<uint16_t>(s.AveragingFactorCom_D21);
    case AveragingSource::AveragingFactorUsb_D38:
      return static_cast<uint16_t>(s.AveragingFactorUsb_D38);
  }
  return 0;
}

}  // namespace

// Reads the source and the class table and opens nothing. With no class entry the plan keeps its
// defaults: null info, averaging factor 0 and default arguments.
ChannelDecoderPlan PlanChannelDecoder(const ChannelDecoderSource& s) {
  ChannelDecoderPlan plan;
  plan.info = FindDecoderClass(s.DecoderType, s.VComProtocolType);
  if (plan.info == nullptr) return plan;
  const DecoderTypeInfo& info = *plan.info;
  plan.AveragingFactor = AveragingOf(s, info.averaging);
  plan.usbManager = info.usbManager;
  plan.modbusAddressSetToOne = info.modbusAddressOne;
  DecoderConstructionArgs& a = plan.args;
  // A type flagged modbusAddressOne gets address 1 whatever the channel holds: a configured 17 is
  // passed on as 1. The plan repeats the flag so that the caller can bring its own record into
  // line.
  const uint8_t address = info.modbusAddressOne ? uint8_t{1} : s.ModbusDeviceAddress;
  switch (info.args) {
    case DecoderArgs::None:
      break;
    case DecoderArgs::ComPort:
      a.ComPortNumber = s.ComPortNumber;
      break;
    case DecoderArgs::Remote:
      a.ServerChannelNumber = s.ServerChannelNumber;
      a.ServerBasePortNumber = s.ServerBasePortNumber;
      a.ServerAddress = s.ServerAddress;
      break;
    case DecoderArgs::PortAddress:
      a.ServerBasePortNumber = s.ServerBasePortNumber;
      a.ServerAddress = s.ServerAddress;
      break;
    case DecoderArgs::ModbusRs485:
      // This case takes port and line settings from the shared MODBUS line, while the serial cases
      // below take them from the channel's own fields.
      a.ModbusDeviceAddress = address;
      a.ComPortNumber = s.ModbusComPortNumber;
      a.PortSettings = s.ModbusLine;
      break;
    case DecoderArgs::ModbusComSerial:  // the channel's port fields hold the shared line
    case DecoderArgs::ComSerial:
      a.ModbusDeviceAddress = address;
      a.ComPortNumber = s.ComPortNumber;
      a.PortSettings = s.ChannelPort;
      break;
    case DecoderArgs::Can:
      a.MessageID = s.MessageID;
      a.AcceptanceFilter = s.AcceptanceFilter;
      a.CANBaudRate = s.CANBaudRate;
      a.ComPortNumber = s.ComPortNumber;
      break;
    case DecoderArgs::PortTransducerText:
      a.ServerBasePortNumber = s.ServerBasePortNumber;
      a.TransducerText = s.DatchikIdText;
      break;
    case DecoderArgs::ComVcom:
      a.ComPortNumber = s.ComPortNumber;
      a.PortSettings = kVcomPortSettings;
      break;
    case DecoderArgs::ModbusComVcom:
      a.ModbusDeviceAddress = address;
      a.ComPortNumber = s.ComPortNumber;
      a.PortSettings = kVcomPortSettings;
      break;
  }
  // Must stay after the switch, because several cases replace PortSettings as a whole and would
  // bring back the configured number of data bits.
  a.PortSettings.DataBits = 8;  // the links always use 8
  return plan;
}

void FillDecoderParams(const ChannelDecoderSource& s, const ChannelDecoderPlan& plan, DecoderParams& p) {
  p.DecoderType = s.DecoderType;
  p.DatchikID = s.TransducerID;
  p.DecoderOff = s.DecoderOff;
  p.DatchikOff = s.DatchikOff;
  p.FilterIndex = s.FilterIndex;
  p.Fenwey = s.Fenwey;
  p.RollerDiameter = s.RollerDiameter;
  p.Popravka = s.Popravka;
  p.MultiplierFactors = s.MultiplierFactors;
  p.SpeedMeasurementPeriod = s.SpeedMeasurementPeriod;
  p.MinimumSpeed = s.MinimumSpeed;
  p.VneshnDatchSkor = s.VneshnDatchSkor;
  p.Inversion = s.Inversion;
  p.D14_Old = s.D14_Old;
  p.ServerMode = s.ServerMode;
  // The parameters carry the base port of the served channels from the general settings. The
  // channel's own ServerBasePortNumber is a different value and reaches the decoder through the
  // constructor arguments.
  p.ServerBasePortNumber = s.MainServerPortNumber;
  p.AveragingFactor = plan.AveragingFactor;
  // kTypeD38Ethernet is in both lists, so it keeps both protocol types. Types in neither list get
  // 0, so a leftover setting in the configuration does not reach their decoders.
  const bool ethernet = s.DecoderType == kTypeIndicatorD31Ethernet || s.DecoderType == kTypeD38Ethernet;
  const bool vcom = s.DecoderType == kTypeIndicatorD31Vcom || s.DecoderType == kTypeIndicatorD38Vcom ||
                    s.DecoderType == kTypeD38Ethernet;
  p.EthernetProtocolType = ethernet ? s.EthernetProtocolType : uint8_t{0};
  p.VComProtocolType = vcom ? s.VComProtocolType : uint8_t{0};
}

ChannelDecoderResult CreateChannelDecoder(const ChannelDecoderSource& source, DecoderParams& params,
                                          uint32_t nKan, uint8_t debugFlag) {
  ChannelDecoderResult result;
  result.plan = PlanChannelDecoder(source);
  // Done before the check for a class, so params describes the channel even when no decoder is
  // made.
  FillDecoderParams(source, result.plan, params);
  const DecoderTypeInfo* info = result.plan.info;
  if (info == nullptr) {
    DbgPrintf(debugFlag, "CreateChannelDecoder", "Декодер не создаётся DecoderType=%d NKan=%u",
              static_cast<int>(source.DecoderType), nKan);
    return result;  // 12 and unknown codes: no decoder, silently
  }
  // A copy, so the USB manager pointer goes to the factory and to result.usbManager but not into
  // the returned plan.
  DecoderConstructionArgs args = result.plan.args;
  if (result.plan.usbManager) {
    result.usbManager = GetUsbManager(debugFlag);
    args.UsbManager = result.usbManager;
  }
  result.decoder = CreateDecoderOfType(source.DecoderType, nKan, debugFlag, &params, args);
  // The type has a class entry here, so a null decoder means that the factory could not supply
  // that class. The text tells this case from a type that has no decoder at all.
  if (!result.decoder) result.missingLine = std::string("Декодер ") + info->name + " не входит в эту сборку";
  return result;
}
