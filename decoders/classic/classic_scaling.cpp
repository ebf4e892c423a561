/*
 * Splits one code byte into a range (low four bits) and a decade (high four bits) and multiplies
 * them into a sample scale: 0x23 gives 2.5 x 0.1 / 3.837, about 0.065.
 */
#include "decoders/classic/classic_scaling.h"

#include "decoders/service_info.h"

namespace classic {

double RangeFactor(uint8_t codeByte) {
  return MultiplierValue(codeByte & 0x0F);
}

double Decade1(uint8_t codeByte) {
  switch (codeByte >> 4) {
    case 1:
    case 4:
    case 7:
    case 10:
    case 14:
      return 0.01;
    case 2:
    case 5:
    case 8:
    case 11:
    case 13:
      return 0.1;
    case 15:
      return 0.001;
    default:
      return 1.0;
  }
}

double SampleScale(uint8_t rangeCode) {
  return RangeFactor(rangeCode) * Decade1(rangeCode) / kSampleDivisor;
}

}  // namespace classic
