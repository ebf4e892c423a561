// The units the device_sim program serves (tools/device_sim), made in one place so that the tests
// hold the decoders to exactly what the program sends: a transducer that is on, an averaging
// factor of 100 in holding register 1 until the decoder writes its own, and value registers that
// follow a moving signal (Q7DeviceModel::MovingValue) for the polled units.
//
//   auto model = devicesim::MakeDemoUnit(devicesim::DemoUnit::Rs232);
//   devicesim::SerialDeviceSim sim(model, {.comNumber = 5});
#pragma once

#include <cstdint>
#include <memory>

#include "devicesim/q7_device_model.h"

namespace devicesim {

enum class DemoUnit : uint8_t {
  Rs232,           // D31: blocks of 240 / AveragingFactor samples, words little-endian
  Rs485,           // D35 on MODBUS RTU: big-endian words
  Rs485Six,        // the D38 line on MODBUS RTU: the six-component row, big-endian words
  EthernetModbus,  // the Ethernet indicator with MODBUS TCP: big-endian words
  EthernetOwn,     // the Ethernet indicator with the maker's own framing: little-endian words
};

// deviceFactor: not 0 for a unit whose averaging factor is set on the unit itself
// (Q7DeviceModel::PinAveragingFactor): the decoder's writes leave it.
std::shared_ptr<Q7DeviceModel> MakeDemoUnit(DemoUnit unit, uint16_t deviceFactor = 0);

}  // namespace devicesim
