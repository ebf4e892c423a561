/*
 * Builds the model behind a demo unit: the switch picks a configuration, and the settings after it
 * apply to each kind alike.
 */
#include "devicesim/demo_units.h"

namespace devicesim {

std::shared_ptr<Q7DeviceModel> MakeDemoUnit(DemoUnit unit, uint16_t deviceFactor) {
  Q7DeviceModel::Config config;
  switch (unit) {
    case DemoUnit::Rs232:
      config = Q7DeviceModel::D31();
      break;
    case DemoUnit::Rs485:
    case DemoUnit::EthernetModbus:
      config.bigEndianWords = true;
      break;
    case DemoUnit::Rs485Six:
      config = Q7DeviceModel::SixComponent(2, true);
      break;
    case DemoUnit::EthernetOwn:
      break;
  }
  // Set after the switch, since the cases that assign a whole Config would overwrite it.
  config.movingValues = true;
  auto model = std::make_shared<Q7DeviceModel>(config);
  model->SetTransducerOn(true);
  model->SetHoldingRegister(1, 100);
  if (deviceFactor != 0) model->PinAveragingFactor(deviceFactor);
  return model;
}

}  // namespace devicesim
