/*
 * Decodes a transducer's service block into sensor names, units, limits and scales, with device
 * requests kept apart from the decoding. DeviceReader returns a closure that asks the decoder for
 * the layout's few extra answers; ObrabotkaSK then works from those answers without sending any
 * request, so a failed read simply arrives as an empty optional. The multi-component layouts share
 * one sequence: reset the sensors, fill the components, build the type text, add speed and angle,
 * then mark the channel identified. That order matters, because the range texts and the resolution
 * are read back from scales stored by the component step.
 */
#include "channels/window/transducer_property.h"

#include <algorithm>
#include <numbers>

#include "channels/recording/channel_config.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder_codes.h"
#include "decoders/service_info.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "platform/cp1251.h"
#include "platform/qt/posted_message.h"

namespace {

constexpr const char* kMultiName = "Многокомпонентный датчик";
constexpr const char* kTwoComponentName = "Двухкомпонентный датчик";
// The speed follows the six force and moment components 0..5, so the same index 6 names it and is
// also its slot in Sensors.
constexpr int kSpeedComponent = 6;

// Copies the first n bytes of the block into the configuration's copy of the service
// information (behind the identifier text).
void CopyBlock(ChannelConfig& c, const ServiceInfoBytes& block, size_t n) {
  // The smallest of the three sizes bounds the copy, so neither array is overrun. Bytes of the
  // copy beyond that count keep what they held before.
  const std::span<uint8_t> copy = c.ServiceInfoCopy();
  std::copy_n(block.begin(), std::min({n, copy.size(), block.size()}), copy.begin());
}

// Layouts have identifiers of different lengths: the callers ask for 3, 4 or 7 bytes, and the
// bytes after them are not cleared.
void CopyTransducerId(ChannelConfig& c, const ServiceInfoBytes& block, size_t n) {
  std::copy_n(block.begin(), std::min(n, c.TransducerID.size()), c.TransducerID.begin());
}

// One force or moment component of a multi-component transducer (index 0..5).
void FillForceMomentComponent(TFBaseChannel& w, ChannelConfig& c, int index, ComponentCode code,
                              int sharedDegree) {
  // Indices 0..2 are forces and 3..5 are moments; the name, the unit and later the range text all
  // depend on this split.
  const bool moment = index >= 3;
  const int multiplierCode = NormalizedMultiplierCode(code.multiplier);
  // One degree code gives both the unit prefix and the decimals, so the range computed next is
  // already expressed in the prefixed unit.
  const DegreeScale ds = DegreeCodeScale(sharedDegree);
  const double range = NominalRange(multiplierCode, ds.decimals);
  SensorConfig& s = c.Sensors[static_cast<size_t>(index)];
  s.InUse = 1;
  s.SetNames(MultiComponentName(index), moment ? "Крутящий момент" : "Сила");
  s.SetUnit(std::string(UnitPrefix(ds.prefixIndex)) + (moment ? "Nm" : "N"));
  s.UpperLimit = static_cast<float>(range);
  s.LowerLimit = static_cast<float>(-range);
  // The number of decimals is worked out from the two limits, so both have to be assigned before
  // this call.
  s.Decimals = w.View().GetDecimals(s.LowerLimit, s.UpperLimit);
  // The scale keeps the shared degree code and the normalized multiplier code, because RangeOf
  // formats the range from these stored codes and not from the service block.
  w.State().SetScale(
      static_cast<size_t>(index),
      {sharedDegree, multiplierCode, static_cast<float>(MultiplierValue(multiplierCode)),
       static_cast<float>(DecimalsScale(ds.decimals)), static_cast<float>(range), ds.decimals});
}

// Reads back what FillForceMomentComponent stored, so it gives the right text only for a component
// already filled in this decoding.
std::string RangeOf(const TFBaseChannel& w, int index) {
  const ComponentScale& s = w.State().Scales()[static_cast<size_t>(index)];
  return TTransducerProperty::FormatNominalRange(index >= 3, s.Degree, s.MultiplierCode);
}

// The upper limit comes from the window state, so a caller sets the maximum speed there before
// calling this.
void SetSpeedSensor(TFBaseChannel& w, SensorConfig& s) {
  s.InUse = 1;
  s.SetNames(MultiComponentName(kSpeedComponent), MultiComponentName(kSpeedComponent));
  s.SetUnit("rpm");
  s.LowerLimit = 0;
  s.UpperLimit = static_cast<float>(w.State().MaxSpeed());
  s.Decimals = w.View().GetDecimals(s.LowerLimit, s.UpperLimit);
}

// Extra quantities of the multi-component layouts: speed (and angle when the decoder's first
// holding register has bit 6 set).
void MultiExtraQuantities(TFBaseChannel& w, ChannelConfig& c, const TransducerDeviceReadings& readings,
                          uint32_t teeth, int32_t maxSpeedWithAngle, int32_t maxSpeedWithTeeth) {
  // The earlier register is dropped first; if this reading is missing, the test below must not act
  // on a value from a previous decoding.
  w.State().ForgetHoldingRegister();
  if (readings.firstHoldingRegister) w.State().SetFirstHoldingRegister(*readings.firstHoldingRegister);
  SensorConfig& speed = c.Sensors[6];
  SensorConfig& angle = c.Sensors[7];
  // Bit 6 takes precedence over the teeth: 0x0041 & 0x40 is 0x40 and selects speed with angle,
  // while 0x003F gives 0 and leaves the choice to the teeth. ComponentCount is 6 plus
  // ExtraQuantity in all three branches.
  if (w.State().HoldingRegisterRead() != 0 && (w.State().FirstHoldingRegister() & 0x40) != 0) {
    c.ExtraQuantity = 2;
    c.ComponentCount = 8;
    w.State().SetMaxSpeed(maxSpeedWithAngle);
    SetSpeedSensor(w, speed);
    angle.InUse = 1;
    angle.SetNames("Угол", "Угол");
    angle.SetUnit("degree");
    angle.LowerLimit = 0;
    angle.UpperLimit = 360;
    angle.Decimals = -1;
  } else if (teeth != 0) {
    c.ExtraQuantity = 1;
    c.ComponentCount = 7;
    w.State().SetMaxSpeed(maxSpeedWithTeeth);
    SetSpeedSensor(w, speed);
  } else {
    // Neither angle nor teeth: only the six component slots count. The angle slot needs no reset
    // here, because BeginMultiLayout has already switched every sensor off.
    c.ExtraQuantity = 0;
    c.ComponentCount = 6;
    speed.InUse = 0;
  }
}

// Cuts the name at the first "V2". Without that mark find gives npos, and substr then returns the
// whole name.
std::string TypeNameBeforeV2(int typeIndex) {
  const std::string_view name = MultiComponentTypeName(typeIndex);
  return std::string(name.substr(0, name.find("V2")));
}

// For these type indices the V2 type text lists the ranges of Fz and Mz instead of Fx, Fz and Mx.
bool IsTwoComponentType(int typeIndex) {
  return typeIndex == 1 || typeIndex == 4 || typeIndex == 6;
}

// ---- Reads on the request worker (only the decoder and copied values) ----

void ReadTypeDetail(TDecoder& d, TransducerDeviceReadings& r) {
  // The local value is passed on only after a zero result, so a failed request leaves typeDetail
  // empty and the decoding falls back to the detail stored in the configuration.
  int16_t detail = 0;
  if (d.ReadDecoderTypeDetail(detail) == 0) r.typeDetail = detail;
}

// Only the first register is kept, taken as little-endian: bytes 0x40 0x01 give 0x0140, in which
// bit 6 is set.
void ReadFirstHoldingRegister(TDecoder& d, TransducerDeviceReadings& r) {
  std::array<uint8_t, kHoldingRegistersSize> registers{};
  if (d.ReadHoldingRegisters(registers) == 0)
    r.firstHoldingRegister = byte_image::GetLe<uint16_t>(registers, 0);
}

// Other decoder types leave wifiInfo empty. The buffer starts zeroed, so if nothing is written to
// it byte 51 stays 0 and HasWiFiTypeText returns false.
void ReadWiFiInfo(TDecoder& d, uint8_t decoderType, TransducerDeviceReadings& r) {
  if (decoderType != kTypeS66WGWifi) return;
  std::array<uint8_t, kWifiTransducerInfoSize> info{};
  d.GetWIFITransducerInfo(info);
  r.wifiInfo = info;
}

void ReadPressureRecord(TDecoder& d, TransducerDeviceReadings& r) {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  if (d.ReadFileRecord(1, 11, answer, length) != 0) return;
  // The length comes from the device: never past what the buffer holds.
  const auto n = static_cast<size_t>(std::clamp<int32_t>(length, 0, static_cast<int32_t>(answer.size())));
  // A negative length gives an empty vector, which ParsePressureTexts then turns away as too
  // short, so the default pressure texts are used.
  r.fileRecord = std::vector<uint8_t>(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

PressureTexts ParsePressureTexts(std::span<const uint8_t> answer, bool english) {
  // The whole record of 4 + 40 + 20 + 40 + 20 = 124 bytes is required for either language, so the
  // offsets below stay inside the answer.
  if (answer.size() < kPressureTextsRecordSize) return {};
  // The Russian name starts at byte 4 and its unit at 44; adding 60 moves to the English name at
  // 64 and its unit at 104, which ends at byte 123.
  const char* base = reinterpret_cast<const char*>(answer.data()) + 4 + (english ? 60 : 0);
  return {platform::GetCp1251Field(base, 40), platform::GetCp1251Field(base + 40, 20)};
}

// ---- TTransducerProperty ---------------------------------------------------------------------------

TTransducerProperty::TTransducerProperty(TFBaseChannel* owner)
    : Owner(owner), Config(owner->Config()), NKan(owner->NKan) {
  // The configuration pointer and the channel number were taken from the owner just before this,
  // so the owner must not be null, and a later change of its NKan is not seen here.
  DbgPrintText(LogFlag(), "TTransducerProperty::TTransducerProperty", "TTransducerProperty-конструктор");
}

// An empty set of readings is a valid result: each consumer checks its optional before using it.
TransducerDeviceReader TTransducerProperty::DeviceReader() const {
  return [](TDecoder&, const ServiceInfoBytes&) { return TransducerDeviceReadings{}; };
}

int32_t TTransducerProperty::ObrabotkaSK(const TransducerDeviceReadings&) {
  return 0;
}

std::string TTransducerProperty::FormatNominalRange(bool moment, int degree, int multiplierCode) {
  // The leading :: selects the free function; without it the member would call itself without end.
  return ::FormatNominalRange(moment, degree, multiplierCode);
}

// The text is assigned only when the result is true, so callers can test the result and otherwise
// build the type text from the ranges.
bool TTransducerProperty::HasWiFiTypeText(const TransducerDeviceReadings& readings, std::string& text) const {
  if (Config->DecoderType != kTypeS66WGWifi || !readings.wifiInfo) return false;
  const auto& info = *readings.wifiInfo;
  if (info[51] == 0) return false;
  // The text field runs from byte 20 up to the flags byte.
  text = platform::GetCp1251Field(reinterpret_cast<const char*>(info.data()) + 20, 51 - 20);
  return true;
}

// ---- Single-component layout ------------------------------------------------------------------------

TSingleTransducerProperty::TSingleTransducerProperty(TFBaseChannel* owner) : TTransducerProperty(owner) {
  DbgPrintText(LogFlag(), "TSingleTransducerProperty::TSingleTransducerProperty",
               "TSingleTransducerProperty-конструктор");
}

// The stored detail is copied into the closure because the closure runs on another thread, where
// the configuration must not be touched.
TransducerDeviceReader TSingleTransducerProperty::DeviceReader() const {
  const int16_t storedDetail = Config->DecoderTypeDetail;
  return [storedDetail](TDecoder& d, const ServiceInfoBytes& block) {
    TransducerDeviceReadings r;
    // ObrabotkaSK looks at the readings only for purpose 0, so for other purposes the requests are
    // spared.
    if (DecodeSingleServiceInfo(block).purpose != 0) return r;
    ReadTypeDetail(d, r);
    ReadFirstHoldingRegister(d, r);
    const bool angle = r.firstHoldingRegister && (*r.firstHoldingRegister & 0x40) != 0;
    // Extra quantity 3 (angle and pressure) takes its pressure texts from the device.
    if (angle && r.typeDetail.value_or(storedDetail) == 1) ReadPressureRecord(d, r);
    return r;
  };
}

// Fills sensor 0 from the block, then chooses the extra quantities for slots 6 and 7. The steps
// build on each other: the codes give the range, the range and maximum speed give the power
// limits, and the finished configuration goes to the decoder last.
int32_t TSingleTransducerProperty::ObrabotkaSK(const TransducerDeviceReadings& readings) {
  const char* tag = "TSingleTransducerProperty::ObrabotkaSK";
  DbgPrintf(LogFlag(), tag, "Вход NKan=%d", NKan);
  TFBaseChannel& w = *Owner;
  ChannelConfig& c = *Config;
  const ServiceInfoBytes& block = w.State().ServiceInfo();

  // 1. Identity.
  c.SetIdText(w.State().IdentifierText());
  CopyBlock(c, block, kServiceInfoSize);
  CopyTransducerId(c, block, 3);
  c.Sensors[0].InUse = 1;

  // 2. Codes.
  const SingleServiceInfo info = DecodeSingleServiceInfo(block);
  const int purpose = info.purpose;
  const int type = info.type;
  const int degree = info.code.degree;
  const int multiplierCode = NormalizedMultiplierCode(info.code.multiplier);
  // Starts from no extra quantity, so a purpose other than 0 and any type not listed below both
  // end with 0.
  c.ExtraQuantity = 0;

  // 3. Type text and extra quantities.
  std::string typeText(SingleTransducerTypeName(purpose, type, w.State().IdentifierText().size()));
  // Purpose 0 is the moment transducer, as the range text below shows; only it can have angle,
  // speed, power or pressure.
  if (purpose == 0) {
    if (readings.typeDetail) c.DecoderTypeDetail = *readings.typeDetail;
    const bool angleFlag = readings.firstHoldingRegister && (*readings.firstHoldingRegister & 0x40) != 0;
    // The device's flag outranks the type code. Type 3 without the flag gives 2 (speed and power);
    // with the flag it gives 1, or 3 when the detail is 1. Types 7 and 8 without the flag keep 0.
    if (angleFlag)
      c.ExtraQuantity = c.DecoderTypeDetail == 1 ? 3 : 1;
    else if (type == 0)
      c.ExtraQuantity = 1;
    else if ((type >= 2 && type <= 6) || type == 9 || type == 10)
      c.ExtraQuantity = 2;
  }

  // 4. Names and unit of the main component.
  const TransducerPurpose& p = PurposeByCode(purpose);
  const DegreeScale ds = DegreeCodeScale(degree);
  const std::string prefix(UnitPrefix(ds.prefixIndex));
  c.SetTransducerName(p.transducerName);
  SensorConfig& main = c.Sensors[0];
  main.SetNames(p.quantityName, p.quantityName);
  main.SetUnit(prefix + std::string(p.unit));

  // 5. Range and limits.
  w.State().SetMaxSpeed(info.maxSpeed100 * 100);
  const double range = NominalRange(multiplierCode, ds.decimals);
  main.UpperLimit = static_cast<float>(range);
  main.LowerLimit = static_cast<float>(-range);
  main.Decimals = w.View().GetDecimals(main.LowerLimit, main.UpperLimit);
  w.State().SetScale(
      0, {degree, multiplierCode, static_cast<float>(MultiplierValue(multiplierCode)),
          static_cast<float>(DecimalsScale(ds.decimals)), static_cast<float>(range), ds.decimals});
  w.State().SetResolution(static_cast<float>(DecimalsResolution(ds.decimals)));

  // 6. Type text with the range.
  c.SetTransducerType(typeText + "-" + FormatNominalRange(purpose == 0, degree, multiplierCode));

  // 7. Extra quantities.
  w.View().SetExtraQuantity();
  SensorConfig& s7 = c.Sensors[6];
  SensorConfig& s8 = c.Sensors[7];
  auto angleSensor = [&] {
    s7.InUse = 1;
    s7.SetNames("Угол поворота", "Угол поворота");
    s7.SetUnit("degree");
    // A maximum speed of 0 would give the angle an empty upper range, so 1000 takes its place.
    s7.UpperLimit = static_cast<float>(w.State().MaxSpeed() != 0 ? w.State().MaxSpeed() : 1000);
    s7.Decimals = w.View().GetDecimals(s7.LowerLimit, s7.UpperLimit);
  };
  switch (c.ExtraQuantity) {
    case 1:
      angleSensor();
      break;
    case 2: {
      s7.InUse = 1;
      s7.UpperLimit = static_cast<float>(w.State().MaxSpeed());
      if (c.Fenwey != 0) {
        s7.SetNames("Скорость", "Скорость");
        s7.SetUnit("км/час");
      } else {
        s7.SetNames("Частота вр.", "Частота вр.");
        s7.SetUnit("rpm");
      }
      s7.Decimals = w.View().GetDecimals(s7.LowerLimit, s7.UpperLimit);
      // Power is moment times angular speed, and n rpm is n * pi / 30 radians per second: 3000 rpm
      // at a range of 100 gives about 31416. The moment's prefix carries over unchanged, so kNm
      // leads to kW.
      const double power = static_cast<double>(w.State().MaxSpeed()) * range * std::numbers::pi / 30.0;
      s8.InUse = 1;
      s8.SetNames("Мощность", "Мощность");
      s8.SetUnit(prefix + "W");
      s8.UpperLimit = static_cast<float>(power);
      s8.LowerLimit = static_cast<float>(-power);
      s8.Decimals = w.View().GetDecimals(s8.LowerLimit, s8.UpperLimit);
      // This is the prefix the power values arrive in; the value panel starts from it when it
      // scales large powers up.
      c.PowerPrefixIndex = ds.prefixIndex;
      break;
    }
    case 3: {
      angleSensor();
      PressureTexts texts;
      if (readings.fileRecord) texts = ParsePressureTexts(*readings.fileRecord, false);
      // One missing text replaces both, so a name from the device is never paired with the default
      // unit or the reverse.
      if (texts.name.empty() || texts.unit.empty()) texts = {"Давление", "kgs/cm2"};
      s8.InUse = 1;
      s8.SetNames(texts.name, texts.name);
      s8.SetUnit(texts.unit);
      break;
    }
    default:
      break;
  }

  // 8. Ending.
  w.State().SetIdentified(1);
  // The configuration is handed over only now, when names, limits and extra quantities have all
  // been filled in.
  w.PassConfigToDecoder();
  w.View().InitTemperature();
  // After the decoding and what the window does on it: the value panels take the new captions.
  platform::PostCall(&w, [&w] { w.View().RefreshValueCaptions(); });
  DbgPrintf(LogFlag(), tag, "Выход NKan=%d", NKan);
  return 0;
}

// ---- Multi-component layouts ---------------------------------------------------------------------

namespace {

// The start every multi-component layout shares: the identifier text, the copy of the block,
// the transducer identifier (its first idBytes bytes), the name, and every sensor switched off.
void BeginMultiLayout(TFBaseChannel& w, ChannelConfig& c, std::string_view idText, ServiceInfoLayout layout,
                      size_t idBytes, const char* name) {
  const ServiceInfoBytes& block = w.State().ServiceInfo();
  c.SetIdText(idText);
  // Only the bytes this layout defines are copied, not the full block as in the single-component
  // decoding.
  CopyBlock(c, block, MeaningfulLength(layout));
  CopyTransducerId(c, block, idBytes);
  c.SetTransducerName(name);
  // All slots go off first, since each layout switches on just its own: V2I, for example, uses
  // only 2 and 5 among the components.
  for (SensorConfig& s : c.Sensors) s.InUse = 0;
}

// The six force and moment components of layouts V1 and V2; the resolution follows Fx.
void FillSixComponents(TFBaseChannel& w, ChannelConfig& c, const std::array<ComponentCode, 6>& components) {
  // These layouts have their own degree codes, so each is converted to the shared code before the
  // scale is computed and stored.
  for (int i = 0; i < 6; ++i)
    FillForceMomentComponent(w, c, i, components[static_cast<size_t>(i)],
                             MultiComponentDegreeToShared(components[static_cast<size_t>(i)].degree));
  // Has to follow the loop, which stores the scale of component 0 read here.
  w.State().SetResolution(static_cast<float>(DecimalsResolution(w.State().Scales()[0].Decimals)));
}

// The type text made of the type name and the nominal ranges: Fz and Mz for a two-component
// type, Fx, Fz and Mx for the others.
std::string RangesTypeText(const TFBaseChannel& w, int typeIndex, bool twoComponent) {
  // Slots 2 and 5 are Fz and Mz; the line below uses 0, 2 and 3 for Fx, Fz and Mx. The parts are
  // joined with hyphens after the shortened type name.
  if (twoComponent) return TypeNameBeforeV2(typeIndex) + "-" + RangeOf(w, 2) + "-" + RangeOf(w, 5);
  return TypeNameBeforeV2(typeIndex) + "-" + RangeOf(w, 0) + "-" + RangeOf(w, 2) + "-" + RangeOf(w, 3);
}

// The ending every multi-component layout shares.
int32_t EndMultiLayout(TFBaseChannel& w, const char* tag, int32_t nKan) {
  // Reached only after the whole layout has been filled in, so the identified mark is not set for
  // a half-decoded configuration.
  w.State().SetIdentified(1);
  w.View().InitTemperature();
  DbgPrintf(LogFlag(), tag, "Выход NKan=%d", nKan);
  return 0;
}

// The reads of every multi-component layout: the Wi-Fi transducer record and the first holding
// register.
void ReadMultiExtras(TDecoder& d, uint8_t decoderType, TransducerDeviceReadings& r) {
  // The two reads are independent: if one gives nothing, the other can still be used.
  ReadWiFiInfo(d, decoderType, r);
  ReadFirstHoldingRegister(d, r);
}

}  // namespace

// ---- Multi-component layout V1 ---------------------------------------------------------------------

TMultiTransducerProperty::TMultiTransducerProperty(TFBaseChannel* owner) : TTransducerProperty(owner) {
  DbgPrintText(LogFlag(), "TMultiTransducerProperty::TMultiTransducerProperty",
               "TMultiTransducerProperty-конструктор");
}

TransducerDeviceReader TMultiTransducerProperty::DeviceReader() const {
  const uint8_t decoderType = Config->DecoderType;
  return [decoderType](TDecoder& d, const ServiceInfoBytes&) {
    TransducerDeviceReadings r;
    ReadMultiExtras(d, decoderType, r);
    return r;
  };
}

int32_t TMultiTransducerProperty::ObrabotkaSK(const TransducerDeviceReadings& readings) {
  const char* tag = "TMultiTransducerProperty::ObrabotkaSK";
  DbgPrintf(LogFlag(), tag, "Вход NKan=%d", NKan);
  TFBaseChannel& w = *Owner;
  ChannelConfig& c = *Config;

  BeginMultiLayout(w, c, w.State().IdentifierText(), ServiceInfoLayout::MultiV1, 7, kMultiName);
  const MultiServiceInfoV1 info = DecodeMultiServiceInfoV1(w.State().ServiceInfo());
  // Comes before the type text, which is made from the scales stored here.
  FillSixComponents(w, c, info.components);

  std::string wifiText;
  // A type text held by the Wi-Fi transducer itself wins; the composed name with ranges is the
  // fallback.
  c.SetTransducerType(HasWiFiTypeText(readings, wifiText) ? wifiText
                                                          : RangesTypeText(w, info.typeIndex, false));

  // With the angle flag the speed limit is a fixed 250; with teeth alone it is the block's value
  // in hundreds, so a stored 40 gives 4000.
  MultiExtraQuantities(w, c, readings, info.Teeth(), 250, info.maxSpeed100 * 100);
  return EndMultiLayout(w, tag, NKan);
}

// ---- Multi-component layouts V2 and V2I ------------------------------------------------------------

TMultiTransducerPropertyV2::TMultiTransducerPropertyV2(TFBaseChannel* owner) : TTransducerProperty(owner) {
  DbgPrintText(LogFlag(), "TMultiTransducerPropertyV2::TMultiTransducerPropertyV2",
               "TMultiTransducerPropertyV2-конструктор");
}

TransducerDeviceReader TMultiTransducerPropertyV2::DeviceReader() const {
  const uint8_t decoderType = Config->DecoderType;
  const int16_t storedDetail = Config->DecoderTypeDetail;
  return [decoderType, storedDetail](TDecoder& d, const ServiceInfoBytes&) {
    TransducerDeviceReadings r;
    ReadTypeDetail(d, r);
    // Uses the same fallback as ObrabotkaSK, so the requests made here match the layout that will
    // be decoded.
    const int16_t detail = r.typeDetail.value_or(storedDetail);
    if (detail < 0 || detail > 2) return r;  // a layout that is not decoded needs nothing more
    ReadMultiExtras(d, decoderType, r);
    return r;
  };
}

int32_t TMultiTransducerPropertyV2::ObrabotkaSK(const TransducerDeviceReadings& readings) {
  // The fresh detail is stored before the choice, so a failed read decodes with the last known
  // layout.
  if (readings.typeDetail) Config->DecoderTypeDetail = *readings.typeDetail;
  switch (Config->DecoderTypeDetail) {
    case 0:
    case 1:
      return ObrabotkaSKV2(readings);
    case 2:
      return ObrabotkaSKV2I(readings);
    default:
      // An unsupported detail leaves the sensors as they were and does not mark the channel
      // identified, yet still returns 0 like a successful decoding.
      return 0;
  }
}

int32_t TMultiTransducerPropertyV2::ObrabotkaSKV2(const TransducerDeviceReadings& readings) {
  const char* tag = "TMultiTransducerPropertyV2::ObrabotkaSKV2";
  DbgPrintf(LogFlag(), tag, "Вход NKan=%d", NKan);
  TFBaseChannel& w = *Owner;
  ChannelConfig& c = *Config;

  BeginMultiLayout(w, c, w.State().IdentifierText(), ServiceInfoLayout::MultiV2, 7, kMultiName);
  const MultiServiceInfoV2 info = DecodeMultiServiceInfoV2(w.State().ServiceInfo());
  FillSixComponents(w, c, info.components);

  std::string wifiText;
  // Unlike V1, a type may have only two components here, which changes the ranges listed in the
  // text.
  c.SetTransducerType(HasWiFiTypeText(readings, wifiText)
                          ? wifiText
                          : RangesTypeText(w, info.typeIndex, IsTwoComponentType(info.typeIndex)));

  // Here the same limit applies with and without the angle, so it is passed for both cases.
  const int32_t maxSpeed = info.maxSpeed100 * 100;
  MultiExtraQuantities(w, c, readings, info.teeth, maxSpeed, maxSpeed);
  return EndMultiLayout(w, tag, NKan);
}

int32_t TMultiTransducerPropertyV2::ObrabotkaSKV2I(const TransducerDeviceReadings& readings) {
  const char* tag = "TMultiTransducerPropertyV2::ObrabotkaSKV2I";
  DbgPrintf(LogFlag(), tag, "Вход NKan=%d", NKan);
  TFBaseChannel& w = *Owner;
  ChannelConfig& c = *Config;

  // This layout uses only the first 8 characters of the identifier text and a 4-byte identifier;
  // substr accepts a shorter text and takes what there is.
  BeginMultiLayout(w, c, std::string_view(w.State().IdentifierText()).substr(0, 8),
                   ServiceInfoLayout::TwoComponentV2I, 4, kTwoComponentName);
  // The two-component layout uses the shared degree table, as its frame shows it.
  const TwoComponentServiceInfoV2I info = DecodeTwoComponentServiceInfoV2I(w.State().ServiceInfo());
  // Force and moment go to slots 2 and 5, the places of Fz and Mz, so the range text and the names
  // work as in the six-component layouts.
  FillForceMomentComponent(w, c, 2, info.force, info.force.degree);
  FillForceMomentComponent(w, c, 5, info.moment, info.moment.degree);
  // The resolution follows Fz because slot 0 is not filled in this layout and its scale would not
  // belong to this transducer.
  w.State().SetResolution(static_cast<float>(DecimalsResolution(w.State().Scales()[2].Decimals)));

  std::string wifiText;
  c.SetTransducerType(HasWiFiTypeText(readings, wifiText) ? wifiText
                                                          : RangesTypeText(w, info.typeIndex, true));

  const int32_t maxSpeed = static_cast<int32_t>(info.maxSpeed100) * 100;
  // ComponentCount becomes 6, 7 or 8 here too, though only two component slots are live; InUse
  // tells which ones.
  MultiExtraQuantities(w, c, readings, info.teeth, maxSpeed, maxSpeed);
  return EndMultiLayout(w, tag, NKan);
}
