// The modal "О датчике" dialogs: a read-only service-information frame of the channel's layout and
// a "Закрыть" button below it.
// TFAboutTrSingle hosts TRParamTrSingle; TFAboutTrMulti picks its frame by the channel's detailed
// decoder type (the low byte of DecoderTypeDetail): 0 TRParamTrMultiV1, 1 TRParamTrMultiV2,
// 2 TRParamTrMultiV2I, any other value no frame. The channel window shows the dialog modally
// (platform::RunModal) and calls CreateParamFrame again when new service information arrives.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <cstdint>

#include "channels/dialogs/dialog_owner.h"

class QPushButton;
class TRParamFrame;
struct ChannelConfig;

// What both dialogs keep: the window, its channel number and configuration, the frame.
class TFAboutTr : public QDialog {
  Q_OBJECT

 public:
  // Replaces the frame by a new one filled from the window's service information.
  virtual void CreateParamFrame() = 0;
  // Null when the layout has no frame.
  TRParamFrame* Frame() const { return frame_; }

  QPushButton* BBClose = nullptr;  // "Закрыть", below the frame

 protected:
  TFAboutTr(ITransducerInfoOwner* owner, QWidget* parent, const char* objectName, QSize clientSize);
  // Frees the frame held and places the new one (may be null).
  void PlaceFrame(TRParamFrame* frame);
  // Gives the dialog the size of frameArea, taller when the frame and the close button's row need
  // it.
  void FitTo(QSize frameArea);

  TOwnerRef<ITransducerInfoOwner> owner_;
  int32_t NKan = 0;
  ChannelConfig* Config = nullptr;

 private:
  QPointer<TRParamFrame> frame_;
  int closeRowHeight_ = 0;
};

class TFAboutTrSingle : public TFAboutTr {
  Q_OBJECT

 public:
  explicit TFAboutTrSingle(ITransducerInfoOwner* owner, QWidget* parent = nullptr);
  void CreateParamFrame() override;
};

class TFAboutTrMulti : public TFAboutTr {
  Q_OBJECT

 public:
  explicit TFAboutTrMulti(ITransducerInfoOwner* owner, QWidget* parent = nullptr);
  // The dialog takes the frame's designed size.
  void CreateParamFrame() override;
};

// The frame of a multi-component channel by its detailed decoder type (low byte): V1, V2, V2I,
// or null for other values. Shared by the about and the correction dialogs.
TRParamFrame* CreateMultiComponentFrame(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent);
