#include "archive/ui/archive_dialogs.h"

#include <QEvent>
#include <QFrame>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "platform/qt/message_box.h"

namespace {

QFrame* MakeBottomPanel(QWidget* parent, int height) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(height);
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, QColor(192, 220, 192));
  panel->setPalette(pal);
  return panel;
}

void LayOut(QDialog* form, TRArchiveService* frame, QFrame* panel) {
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The form may be narrower than the frame's controls, as the clean-up dialog's width rule asks.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->addWidget(frame, 1);
  layout->addWidget(panel);
}

}  // namespace

// ---- TFArchiveFileSelection ----

TFArchiveFileSelection::TFArchiveFileSelection(QWidget* owner, std::string registryKey, ExperimentInfo* info)
    : QDialog(owner), registryKey_(std::move(registryKey)), info_(info) {
  setObjectName(QStringLiteral("FArchiveFileSelection"));
  setWindowTitle(QStringLiteral("Выбор эксперимента для просмотра"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  RArchiveService1 = new TRArchiveService(this);
  RArchiveService1->setObjectName(QStringLiteral("RArchiveService1"));
  Panel1 = MakeBottomPanel(this, 54);
  BBOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), Panel1);
  BBOk->setObjectName(QStringLiteral("BBOk"));
  BBOk->setFocusPolicy(Qt::NoFocus);
  BBOk->setGeometry(0, 15, 75, 25);
  BBCancel =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), Panel1);
  BBCancel->setObjectName(QStringLiteral("BBCancel"));
  BBCancel->setFocusPolicy(Qt::NoFocus);
  BBCancel->setGeometry(0, 15, 75, 25);
  LayOut(this, RArchiveService1, Panel1);
  setMinimumWidth(365);
  resize(591, 521);
  Panel1->installEventFilter(this);

  connect(BBOk, &QPushButton::clicked, this, [this] { BBOkClick(); });
  connect(BBCancel, &QPushButton::clicked, this, [this] { BBCancelClick(); });
  connect(RArchiveService1, &TRArchiveService::ListDoubleClicked, this,
          [this] { RArchiveService1ListView1DblClick(); });
  settings_ = archive::ReadVidSettings(registryKey_, archive::kPickerVid);
}

void TFArchiveFileSelection::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

bool TFArchiveFileSelection::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) FormResize();
  return QDialog::eventFilter(watched, event);
}

void TFArchiveFileSelection::FormShow() {
  RArchiveService1->Initialize(CurrentArchiveFolder());
  int width = 0;
  RArchiveService1->ShowExperiments(settings_.date, settings_.fullList, &width);
  // Never narrower than the frame's panel of controls (the full-list box at its right end).
  resize(std::max(this->width(), RArchiveService1->minimumWidth()), height());
}

void TFArchiveFileSelection::FormResize() {
  const int gap = (Panel1->width() - BBOk->width() - BBCancel->width()) / 4;
  BBOk->move(gap, BBOk->y());
  BBCancel->move(BBOk->x() + BBOk->width() + 2 * gap, BBCancel->y());
}

void TFArchiveFileSelection::BBOkClick() {
  QTreeWidgetItem* item = RArchiveService1->ListView1->currentItem();
  if (item == nullptr) {
    done(QDialog::Rejected);
    return;
  }
  ExperimentInfo info;
  if (!RArchiveService1->GetExperimentInfo(item, info)) return;  // refused with a message; stay open
  if (info_) *info_ = info;
  done(QDialog::Accepted);
}

void TFArchiveFileSelection::BBCancelClick() {
  done(QDialog::Rejected);
}

void TFArchiveFileSelection::RArchiveService1ListView1DblClick() {
  BBOkClick();
}

void TFArchiveFileSelection::done(int result) {
  if (result != QDialog::Rejected) {
    settings_.date = RArchiveService1->PickerDate();
    settings_.fullList = RArchiveService1->FullList();
    archive::WriteVidSettings(registryKey_, archive::kPickerVid, settings_);
    SetCurrentArchiveFolder(RArchiveService1->GetArchiveCatalogName());
  }
  QDialog::done(result);
}

// ---- TFClearArchive ----

TFClearArchive::TFClearArchive(QWidget* owner, std::string registryKey)
    : QDialog(owner), registryKey_(std::move(registryKey)) {
  setObjectName(QStringLiteral("FClearArchive"));
  setWindowTitle(QStringLiteral("Очистка архива"));
  setWindowIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  RArchiveService1 = new TRArchiveService(this);
  RArchiveService1->setObjectName(QStringLiteral("RArchiveService1"));
  RArchiveService1->SetCheckBoxes(true);
  Panel1 = MakeBottomPanel(this, 41);
  BtnDel = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Удалить"), Panel1);
  BtnDel->setObjectName(QStringLiteral("BtnDel"));
  BtnDel->setToolTip(QStringLiteral("Удалить выделенные эксперименты"));
  BtnDel->resize(90, 25);
  LayOut(this, RArchiveService1, Panel1);
  resize(601, 490);
  Panel1->installEventFilter(this);

  connect(BtnDel, &QPushButton::clicked, this, [this] { BtnDelClick(); });
  connect(RArchiveService1, &TRArchiveService::ListDoubleClicked, this,
          [this] { RArchiveService1ListView1DblClick(); });
  settings_ = archive::ReadVidSettings(registryKey_, archive::kClearVid);
}

void TFClearArchive::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

bool TFClearArchive::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize)
    BtnDel->move((Panel1->width() - BtnDel->width()) / 2, (Panel1->height() - BtnDel->height()) / 2);
  return QDialog::eventFilter(watched, event);
}

void TFClearArchive::FormShow() {
  RArchiveService1->Initialize(CurrentArchiveFolder());
  int width = 0;
  RArchiveService1->ShowExperiments(settings_.date, settings_.fullList, &width);
  // As wide as the columns, and never narrower than the frame's panel of controls.
  resize(std::max(width + 20, RArchiveService1->minimumWidth()), height());
}

void TFClearArchive::BtnDelClick() {
  std::vector<QTreeWidgetItem*> items;
  RArchiveService1->GetCheckedItems(items);
  if (items.empty()) {
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                          QStringLiteral("Нет выделенных экспериментов"));
    return;
  }
  const auto answer = platform::ShowMessage(
      this, QMessageBox::Question, windowTitle(),
      QStringLiteral("Вы действительно хотите удалить выбранный эксперимент (эксперименты)?"),
      QMessageBox::Ok | QMessageBox::Cancel);
  if (answer != QMessageBox::Cancel) RArchiveService1->DeleteExperiments(std::move(items), windowTitle());
}

void TFClearArchive::RArchiveService1ListView1DblClick() {
  BtnDelClick();
}

void TFClearArchive::done(int result) {
  settings_.date = RArchiveService1->PickerDate();
  settings_.fullList = RArchiveService1->FullList();
  archive::WriteVidSettings(registryKey_, archive::kClearVid, settings_);
  QDialog::done(result);
}
