/*
 * Two modal dialogs share a base that waits for two events in either order, the form's own show
 * and the arrival of its settings from the browser's runner, and only then fills the list. The
 * derived forms add their buttons, size themselves in FormShow and pass the user's choices to the
 * browser. Closing runs through their done overrides, which read the browser's controls before
 * QDialog closes the form.
 */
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

// ---- TFArchiveBrowserForm ----

TFArchiveBrowserForm::TFArchiveBrowserForm(QWidget* owner, std::string registryKey,
                                           const archive::VidValueNames& names, int panelHeight)
    : QDialog(owner), registryKey_(std::move(registryKey)), names_(names) {
  RArchiveService1 = new TRArchiveService(this);
  RArchiveService1->setObjectName(QStringLiteral("RArchiveService1"));
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(panelHeight);
  Panel1->setAutoFillBackground(true);
  QPalette pal = Panel1->palette();
  pal.setColor(QPalette::Window, QColor(192, 220, 192));
  Panel1->setPalette(pal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The form may be narrower than the frame's controls, as the clean-up dialog's width rule asks.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->addWidget(RArchiveService1, 1);
  layout->addWidget(Panel1);
  // Read on the browser's runner, before anything it lists.
  RArchiveService1->RunBusy(
      [hive = platform::RegistryHive::CurrentUser(), key = registryKey_,
       names = names_](const platform::RequestToken&) { return archive::ReadVidSettings(hive, key, names); },
      [this](archive::VidSettings settings) {
        settings_ = settings;
        // Set before ShowWhenReady, which tests it. If the form is not shown yet, that call does
        // nothing and showEvent tries again.
        settingsRead_ = true;
        ShowWhenReady();
      });
}

void TFArchiveBrowserForm::SetArchiveFileIo(archive::ArchiveFileIo* io) {
  RArchiveService1->SetArchiveFileIo(io);
}

void TFArchiveBrowserForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, for example when a minimized window is
  // restored, and is not the form's own show.
  if (event->spontaneous()) return;
  shown_ = true;
  ShowWhenReady();
}

void TFArchiveBrowserForm::ShowWhenReady() {
  // Called from both events, so it passes only when the second of them has come. listed_ then
  // keeps a later hide and show from filling the list again, and it also lets StoreSettings work
  // from here on.
  if (!shown_ || !settingsRead_ || listed_) return;
  listed_ = true;
  FormShow();
}

void TFArchiveBrowserForm::FollowBusy(QWidget* button) {
  // BusyChanged reports changes only, so the state at this moment is set by hand. The button is
  // the context of the connection, which therefore ends with the button.
  button->setEnabled(!RArchiveService1->Busy());
  connect(RArchiveService1, &TRArchiveService::BusyChanged, button,
          [button](bool busy) { button->setEnabled(!busy); });
}

// Opening the catalog and listing it are both queued, so this returns before a row is there. The
// width is still right, because ShowExperiments lays out the columns at once: 85 + 35 + 75 + 70 +
// 180 = 445 pixels without check boxes.
int TFArchiveBrowserForm::ShowExperiments() {
  RArchiveService1->Initialize(CurrentArchiveFolder());
  int width = 0;
  RArchiveService1->ShowExperiments(settings_.date, settings_.fullList, &width);
  return width;
}

void TFArchiveBrowserForm::StoreSettings() {
  // Until the form has listed, the date picker and the box hold their initial values, which would
  // overwrite the stored ones.
  if (!listed_) return;
  settings_.date = RArchiveService1->PickerDate();
  settings_.fullList = RArchiveService1->FullList();
  archive::QueueVidSettings(platform::RegistryHive::CurrentUser(), registryKey_, names_, settings_);
}

// ---- TFArchiveFileSelection ----

TFArchiveFileSelection::TFArchiveFileSelection(QWidget* owner, std::string registryKey, ExperimentInfo* info)
    : TFArchiveBrowserForm(owner, std::move(registryKey), archive::kPickerVid, 54), info_(info) {
  setObjectName(QStringLiteral("FArchiveFileSelection"));
  setWindowTitle(QStringLiteral("Выбор эксперимента для просмотра"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  BBOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), Panel1);
  BBOk->setObjectName(QStringLiteral("BBOk"));
  BBOk->setFocusPolicy(Qt::NoFocus);
  // Only the height, the width and the vertical place count here; FormResize sets the horizontal
  // one.
  BBOk->setGeometry(0, 15, 75, 25);
  BBOk->setDefault(true);  // Enter opens the chosen experiment
  BBCancel =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), Panel1);
  BBCancel->setObjectName(QStringLiteral("BBCancel"));
  BBCancel->setFocusPolicy(Qt::NoFocus);
  BBCancel->setGeometry(0, 15, 75, 25);
  setMinimumWidth(365);
  resize(591, 521);
  // Installed after both buttons are made, since the filter leads to FormResize, which uses both.
  Panel1->installEventFilter(this);
  FollowBusy(BBOk);

  connect(BBOk, &QPushButton::clicked, this, [this] { BBOkClick(); });
  connect(BBCancel, &QPushButton::clicked, this, [this] { BBCancelClick(); });
  connect(RArchiveService1, &TRArchiveService::ListDoubleClicked, this,
          [this] { RArchiveService1ListView1DblClick(); });
}

bool TFArchiveFileSelection::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) FormResize();
  return QDialog::eventFilter(watched, event);
}

void TFArchiveFileSelection::FormShow() {
  ShowExperiments();
  // Never narrower than the frame's panel of controls in one row (the full-list box at its right end).
  resize(std::max(this->width(), RArchiveService1->OneRowWidth()), height());
}

// The spare width is cut into four parts: one left of OK, two between the buttons, one right of
// Cancel. On a panel 591 wide the gap is (591 - 150) / 4 = 110, so OK starts at 110 and Cancel at
// 110 + 75 + 220 = 405.
void TFArchiveFileSelection::FormResize() {
  const int gap = (Panel1->width() - BBOk->width() - BBCancel->width()) / 4;
  BBOk->move(gap, BBOk->y());
  BBCancel->move(BBOk->x() + BBOk->width() + 2 * gap, BBCancel->y());
}

void TFArchiveFileSelection::BBOkClick() {
  if (RArchiveService1->Busy()) return;  // the list is not there yet
  QTreeWidgetItem* item = RArchiveService1->ListView1->currentItem();
  // OK with no current row closes the form as Cancel does, and the caller's record stays as it
  // was.
  if (item == nullptr) {
    done(QDialog::Rejected);
    return;
  }
  // Filled apart from the caller's record, because GetExperimentInfo blanks its output before it
  // checks the row. A refused row thus leaves the caller's data alone.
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
  // Escape and the close box arrive here as Rejected, as Cancel does, and so keep the old settings
  // and folder.
  if (result != QDialog::Rejected) {
    StoreSettings();
    SetCurrentArchiveFolder(RArchiveService1->GetArchiveCatalogName());
  }
  QDialog::done(result);
}

// ---- TFClearArchive ----

TFClearArchive::TFClearArchive(QWidget* owner, std::string registryKey)
    : TFArchiveBrowserForm(owner, std::move(registryKey), archive::kClearVid, 41) {
  setObjectName(QStringLiteral("FClearArchive"));
  setWindowTitle(QStringLiteral("Очистка архива"));
  setWindowIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  // Set before the first listing: the flag makes the date column wider in CreateColumns and gives
  // each new row its box in Fill.
  RArchiveService1->SetCheckBoxes(true);
  BtnDel = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Удалить"), Panel1);
  BtnDel->setObjectName(QStringLiteral("BtnDel"));
  BtnDel->setToolTip(QStringLiteral("Удалить выделенные эксперименты"));
  BtnDel->resize(90, 25);
  resize(601, 490);
  Panel1->installEventFilter(this);
  FollowBusy(BtnDel);

  connect(BtnDel, &QPushButton::clicked, this, [this] { BtnDelClick(); });
  connect(RArchiveService1, &TRArchiveService::ListDoubleClicked, this,
          [this] { RArchiveService1ListView1DblClick(); });
}

bool TFClearArchive::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize)
    BtnDel->move((Panel1->width() - BtnDel->width()) / 2, (Panel1->height() - BtnDel->height()) / 2);
  return QDialog::eventFilter(watched, event);
}

void TFClearArchive::FormShow() {
  const int width = ShowExperiments();
  // As wide as the columns, and never narrower than the frame's panel of controls.
  resize(std::max(width + 20, RArchiveService1->OneRowWidth()), height());
}

void TFClearArchive::BtnDelClick() {
  // The double click comes here without passing the button, so the button's disabled state is not
  // enough.
  if (RArchiveService1->Busy()) return;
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
  // Closing the question with Escape also answers Cancel. The form stays open after a deletion, so
  // more experiments can be chosen.
  if (answer != QMessageBox::Cancel) RArchiveService1->DeleteExperiments(std::move(items), windowTitle());
}

void TFClearArchive::RArchiveService1ListView1DblClick() {
  BtnDelClick();
}

void TFClearArchive::done(int result) {
  StoreSettings();
  QDialog::done(result);
}
