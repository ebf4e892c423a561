// The pictures of the main window's tool buttons (measuring, recording, events, the view), drawn
// so they need no image files and stay sharp at any scale. The buttons show the picture and the
// action's hint; the menus keep the full captions.
#pragma once

#include <QIcon>

namespace transducer {

enum class ToolIcon {
  StartMeasuring,
  StopMeasuring,
  StartRecording,
  PauseRecording,
  StopRecording,
  UserEvent,
  ClearData,
  SaveMeasurements,
  ViewFile,
  AutoScale
};

QIcon MakeToolIcon(ToolIcon kind);

}  // namespace transducer
