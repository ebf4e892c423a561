/*
 * Provides two fixed-size dialogs that show a channel's transducer parameters in a read-only
 * frame. Each constructor takes the channel number and configuration from its owner, then calls
 * CreateParamFrame, which replaces the frame and puts it in the dialog's layout. The
 * multi-component dialog gets its frame from CreateMultiComponentFrame, which chooses the class by
 * decoder detail and may give none.
 */
#include "channels/about_dialogs.h"

#include <QVBoxLayout>

#include "channels/base_channel.h"
#include "channels/channel_config.h"
#include "channels/service_info_frames.h"

namespace {

// The layout is made on the first call and reused later; a null frame leaves the dialog empty.
void PlaceFrame(QDialog* dialog, TRParamFrame* frame) {
  auto* layout = qobject_cast<QVBoxLayout*>(dialog->layout());
  if (layout == nullptr) {
    layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  if (frame != nullptr) layout->addWidget(frame);
}

}  // namespace

TRParamFrame* CreateMultiComponentFrame(TFBaseChannel* owner, bool readOnly, QWidget* parent) {
  if (owner == nullptr || owner->Config() == nullptr) return nullptr;
  // Only the low byte selects the frame: 0x0102 gives 2 and so TRParamTrMultiV2I, while 3 or more
  // gives null.
  switch (owner->Config()->DecoderTypeDetail & 0xFF) {
    case 0:
      return new TRParamTrMultiV1(owner, readOnly, parent);
    case 1:
      return new TRParamTrMultiV2(owner, readOnly, parent);
    case 2:
      return new TRParamTrMultiV2I(owner, readOnly, parent);
    default:
      return nullptr;
  }
}

TFAboutTrSingle::TFAboutTrSingle(TFBaseChannel* owner, QWidget* parent)
    : QDialog(parent != nullptr ? parent : owner),
      owner_(owner),
      NKan(owner != nullptr ? owner->NKan : 0),
      Config(owner != nullptr ? owner->Config() : nullptr) {
  setObjectName(QStringLiteral("FAboutTrSingle"));
  setWindowTitle(QStringLiteral("О датчике"));
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(593, 551);
  CreateParamFrame();
}

void TFAboutTrSingle::CreateParamFrame() {
  // Deleting the old frame also takes it out of the layout; on the first call there is none and
  // delete does nothing.
  delete frame_.data();
  frame_ = owner_ ? new TRParamTrSingle(owner_, true, this) : nullptr;
  PlaceFrame(this, frame_);
}

TFAboutTrMulti::TFAboutTrMulti(TFBaseChannel* owner, QWidget* parent)
    : QDialog(parent != nullptr ? parent : owner),
      owner_(owner),
      NKan(owner != nullptr ? owner->NKan : 0),
      Config(owner != nullptr ? owner->Config() : nullptr) {
  setObjectName(QStringLiteral("FAboutTrMulti"));
  setWindowTitle(QStringLiteral("О датчике"));
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(1076, 598);
  CreateParamFrame();
}

void TFAboutTrMulti::CreateParamFrame() {
  delete frame_.data();
  frame_ = CreateMultiComponentFrame(owner_, true, this);
  PlaceFrame(this, frame_);
  // Without a frame the size set in the constructor stays.
  if (frame_) setFixedSize(frame_->DesignedSize());
}
