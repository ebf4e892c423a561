// IComponentValueSource: what a component frame of the multi-component window
// (channels/window/one_sensor.h) and its value panel (channels/window/value_one_sensor.h) read of
// the window they show, handed to them at construction: whether data were flowing at a time, and
// the decimals the window shows a component's values with. GUI thread; the window outlives its
// frames (they are its children).
#pragma once

#include <cstdint>
#include <optional>

class IComponentValueSource {
 public:
  // False when time lies in a gap of the data.
  virtual bool DataFlowingAt(double time) const = 0;
  // The decimals of the component (0..7); nothing where the window keeps none for it (the
  // configured ones apply).
  virtual std::optional<int32_t> ComponentDecimals(int component) const = 0;

 protected:
  ~IComponentValueSource() = default;
};
