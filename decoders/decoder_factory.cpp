#include "decoders/decoder_factory.h"

#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d31.h"
#include "decoders/q7/decoder_d34.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/dbg_print.h"

namespace {

constexpr const char* kTag = "CreateDecoderOfType";

// One line per decoder family present in the tree; null for a type nobody builds yet.
std::unique_ptr<TDecoder> Construct(int32_t type, uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                    const DecoderConstructionArgs& args) {
  if (IsSimulatorType(type)) return CreateSimulatorDecoder(type, nKan, debugFlag, params);
  switch (type) {
    case kTypeD31Rs232:
      return CreateD31Decoder(nKan, args.ComPortNumber,
                              D31PortSettings{args.PortSettings.Speed, args.PortSettings.DataBits,
                                              args.PortSettings.Parity, args.PortSettings.StopBits},
                              debugFlag, params);
    case kTypeD34Usb:
      return MakeDecoder<TDecoderD34>(nKan, debugFlag, params, args.UsbManager);
    default:
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<TDecoder> CreateDecoderOfType(int32_t decoderType, uint32_t nKan, uint8_t debugFlag,
                                              DecoderParams* params, const DecoderConstructionArgs& args) {
  if (params == nullptr) {
    DbgPrintf(debugFlag, kTag, "Нет параметров декодера DecoderType=%d NKan=%u", decoderType, nKan);
    return nullptr;
  }
  const DecoderTypeInfo* info = FindDecoderClass(decoderType, params->VComProtocolType);
  if (info == nullptr) {
    DbgPrintf(debugFlag, kTag, "Декодер не создаётся DecoderType=%d NKan=%u", decoderType, nKan);
    return nullptr;
  }
  std::unique_ptr<TDecoder> decoder = Construct(decoderType, nKan, debugFlag, params, args);
  if (!decoder) {
    DbgPrintf(debugFlag, kTag, "Класс %s не входит в эту сборку DecoderType=%d NKan=%u", info->className,
              decoderType, nKan);
  }
  return decoder;
}
