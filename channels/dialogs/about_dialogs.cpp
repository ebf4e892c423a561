/*
 * Builds the two "О датчике" dialogs on a common base that makes the close button and sets a fixed
 * size. Each derived class creates its frame in CreateParamFrame and passes it to PlaceFrame,
 * which swaps it for the one held, so the same call serves the first fill and later refreshes.
 */
#include "channels/dialogs/about_dialogs.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "channels/dialogs/service_info_frames.h"
#include "channels/recording/channel_config.h"

TRParamFrame* CreateMultiComponentFrame(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent) {
  if (owner == nullptr || owner->Config() == nullptr) return nullptr;
  // Only the low byte counts: 0x0102 gives 2 and so the V2I frame.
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

// Without a parent the owner's window becomes the parent. A null owner is accepted and leaves
// channel 0 and no configuration.
TFAboutTr::TFAboutTr(ITransducerInfoOwner* owner, QWidget* parent, const char* objectName, QSize clientSize)
    : QDialog(parent != nullptr  ? parent
              : owner != nullptr ? owner->OwnerWindow()
                                 : nullptr),
      owner_(owner),
      NKan(owner != nullptr ? owner->Channel() : 0),
      Config(owner != nullptr ? owner->Config() : nullptr) {
  setObjectName(QString::fromLatin1(objectName));
  setWindowTitle(QStringLiteral("О датчике"));
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The frame above, the row of the close button below it.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(8, 6, 8, 8);
  row->addStretch();
  BBClose = new QPushButton(QStringLiteral("Закрыть"), this);
  BBClose->setObjectName(QStringLiteral("BBClose"));
  BBClose->setDefault(true);
  connect(BBClose, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(BBClose);
  layout->addLayout(row);
  // Measured before FitTo, which adds it to the frame's height. No frame exists yet at this point,
  // so the first size comes from clientSize.
  closeRowHeight_ = row->sizeHint().height();
  FitTo(clientSize);
}

void TFAboutTr::FitTo(QSize frameArea) {
  const int frameHeight = frame_ ? frame_->DesignedSize().height() : 0;
  // A frame 540 high with a row of 40 needs 580, which wins over an area height of 551. The width
  // is taken as given.
  setFixedSize(frameArea.width(), std::max(frameArea.height(), frameHeight + closeRowHeight_));
}

void TFAboutTr::PlaceFrame(TRParamFrame* frame) {
  // The old frame goes first, so two are never in the layout; deleting null does nothing.
  delete frame_.data();
  frame_ = frame;
  // Index 0 puts the frame above the button row, and stretch 1 gives it the spare height.
  if (frame != nullptr) static_cast<QVBoxLayout*>(layout())->insertWidget(0, frame, 1);
}

TFAboutTrSingle::TFAboutTrSingle(ITransducerInfoOwner* owner, QWidget* parent)
    : TFAboutTr(owner, parent, "FAboutTrSingle", QSize(593, 551)) {
  // Called here because the override is not yet in effect while the base constructor runs.
  CreateParamFrame();
}

void TFAboutTrSingle::CreateParamFrame() {
  PlaceFrame(owner_ ? new TRParamTrSingle(owner_.get(), true, this) : nullptr);
}

TFAboutTrMulti::TFAboutTrMulti(ITransducerInfoOwner* owner, QWidget* parent)
    : TFAboutTr(owner, parent, "FAboutTrMulti", QSize(1076, 598)) {
  CreateParamFrame();
}

void TFAboutTrMulti::CreateParamFrame() {
  PlaceFrame(CreateMultiComponentFrame(owner_.get(), true, this));
  // Has to follow PlaceFrame, since FitTo reads the height of the frame now held. Without a frame
  // the dialog keeps its size.
  if (Frame() != nullptr) FitTo(Frame()->DesignedSize());
}
