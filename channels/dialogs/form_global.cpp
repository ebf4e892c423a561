/*
 * Edits a GlobalSettings record through widgets that the constructor fills and StoreSettings reads
 * back. Two flags, historyLoaded_ and checkingFolder_, decide whether the folder can be changed or
 * OK taken. Work on files goes to runner_ as jobs that carry their own copies of the path and the
 * file interface, and their answers come back to lambdas that update the widgets. An OK passes
 * through FieldsAccepted, then the folder job, then StoreSettings and accept; an empty folder text
 * skips the job. The folder chooser and the file interface are process-wide and can be swapped
 * through static setters.
 */
#include "channels/dialogs/form_global.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <atomic>

#include "archive/list_file.h"
#include "channels/dialogs/number_edit.h"
#include "channels/dialogs/parity_captions.h"
#include "foundation/dbg_print.h"
#include "foundation/dropdown_service.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/qt/message_box.h"
#include "platform/qt/port_list_box.h"

namespace {

// One chooser for the whole process, built on first use. It has no lock, so it should be set and
// called on the GUI thread only.
TFormGlobal::FolderChooser& Chooser() {
  static TFormGlobal::FolderChooser chooser;
  return chooser;
}

// An empty std::function tests false, which selects Qt's own directory dialog.
QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start) {
  if (Chooser()) return Chooser()(parent, caption, start);
  return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

QCheckBox* MakeCheck(QWidget* parent, const QString& name, const QString& caption, bool checked) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  box->setChecked(checked);
  return box;
}

// An index past the end of the list becomes -1, no selection, which StoreSettings takes as "keep
// the stored value". With the eight speeds, a stored index of 9 gives -1, while 7 selects
// "115200".
QComboBox* MakeList(QWidget* parent, const QString& name, const QStringList& items, int index) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->addItems(items);
  box->setCurrentIndex(index < items.size() ? index : -1);
  return box;
}

}  // namespace

std::filesystem::path TFormGlobal::HistoryFile() {
  return platform::DocumentsFolder() / "Transducer" / "ArchiveDirectoryList.txt";
}

// Returns the chooser it replaces, so that a caller can put it back afterwards.
TFormGlobal::FolderChooser TFormGlobal::SetFolderChooser(FolderChooser chooser) {
  return std::exchange(Chooser(), std::move(chooser));
}

namespace {

// Null stands for the real files. Each job takes the pointer at the moment it is queued, so a swap
// affects later jobs only, and the replaced object must live until the jobs already holding it
// have ended.
std::atomic<archive::ArchiveFileIo*>& FolderIo() {
  static std::atomic<archive::ArchiveFileIo*> io{nullptr};
  return io;
}

}  // namespace

archive::ArchiveFileIo* TFormGlobal::SetFolderIo(archive::ArchiveFileIo* io) {
  return FolderIo().exchange(io);
}

// Builds the groups from top to bottom with the stored values already in them, then queues the
// reading of the history. The settings are kept by reference and written only by StoreSettings.
TFormGlobal::TFormGlobal(QWidget* owner, GlobalSettings& settings) : QDialog(owner), g_(settings) {
  setObjectName(QStringLiteral("FormGlobal"));
  setWindowTitle(QStringLiteral("Общие параметры"));
  auto* layout = new QVBoxLayout(this);

  auto* rec = new QGroupBox(QStringLiteral("  Параметры записи  "), this);
  auto* recGrid = new QGridLayout(rec);
  recGrid->addWidget(new QLabel(QStringLiteral("Каталог для размещения архива измерений"), rec), 0, 0, 1, 2);
  CBArhiveCatalogName = new QComboBox(rec);
  CBArhiveCatalogName->setObjectName(QStringLiteral("CBArhiveCatalogName"));
  CBArhiveCatalogName->setEditable(true);
  // Typed text must not become a list entry by itself: the entries mirror history_, which changes
  // only when the file has been read or in AddToHistory.
  CBArhiveCatalogName->setInsertPolicy(QComboBox::NoInsert);
  CBArhiveCatalogName->setMinimumWidth(300);
  ViborBtn = new QPushButton(QStringLiteral("Выбор..."), rec);
  ViborBtn->setObjectName(QStringLiteral("ViborBtn"));
  recGrid->addWidget(CBArhiveCatalogName, 1, 0);
  recGrid->addWidget(ViborBtn, 1, 1);
  // The fields clamp what they are given, so a stored value outside the range is shown, and on OK
  // saved, as the nearest limit: a KUZ of 0 appears as 1.
  CSEKUZ = new TNumberEdit(rec, QStringLiteral("CSEKUZ"), 1, 5000, g_.KUZ);
  CSEIntervZapisi = new TNumberEdit(rec, QStringLiteral("CSEIntervZapisi"), 0, 86400, g_.IntervZapisi);
  recGrid->addWidget(new QLabel(QStringLiteral("Коэффициент усреднения"), rec), 2, 0);
  recGrid->addWidget(CSEKUZ, 2, 1);
  recGrid->addWidget(new QLabel(QStringLiteral("Интервал записи до приостановки (сек)"), rec), 3, 0);
  recGrid->addWidget(CSEIntervZapisi, 3, 1);
  layout->addWidget(rec);

  auto* view = new QGroupBox(QStringLiteral("  Параметры отображения  "), this);
  auto* viewGrid = new QGridLayout(view);
  CSEIntervObnov = new TNumberEdit(view, QStringLiteral("CSEIntervObnov"), 1, 1000, g_.IntervObnov);
  CSEAxisBotMax = new TNumberEdit(view, QStringLiteral("CSEAxisBotMax"), 1, 600, g_.AxisMaxInt);
  CheckAutoScale = MakeCheck(view, QStringLiteral("CheckAutoScale"),
                             QStringLiteral("Автомасштабирование графиков"), g_.EstAutoScale != 0);
  viewGrid->addWidget(new QLabel(QStringLiteral("Интервал обновления изображения  (мс)"), view), 0, 0);
  viewGrid->addWidget(CSEIntervObnov, 0, 1);
  viewGrid->addWidget(
      new QLabel(QStringLiteral("Исходный масштаб  временной оси панели графиков (сек на странице)"), view),
      1, 0);
  viewGrid->addWidget(CSEAxisBotMax, 1, 1);
  viewGrid->addWidget(CheckAutoScale, 2, 0, 1, 2);
  CheckTochnost =
      MakeCheck(view, QStringLiteral("CheckTochnost"), QStringLiteral("Увеличенная разрядность"), false);
  // Placed in no layout and kept hidden, so it takes no room in the group.
  CheckTochnost->setVisible(false);
  layout->addWidget(view);

  auto* server = new QGroupBox(QStringLiteral("Параметры сервера"), this);
  auto* serverGrid = new QGridLayout(server);
  EMainServerPortNumber =
      new TNumberEdit(server, QStringLiteral("EMainServerPortNumber"), 0, 65535, g_.MainServerPortNumber);
  serverGrid->addWidget(new QLabel(QStringLiteral("Базовый номер порта для связи с клиентом"), server), 0, 0);
  serverGrid->addWidget(EMainServerPortNumber, 0, 1);
  layout->addWidget(server);

  auto* modbus = new QGroupBox(QStringLiteral("Параметры COM-порта для сети MODBUS"), this);
  auto* modbusGrid = new QGridLayout(modbus);
  ModbusComPortNumber =
      new platform::TPortListBox(modbus, platform::TPortListBox::Kind::Serial, g_.ModbusComPortNumber);
  ModbusComPortNumber->setObjectName(QStringLiteral("ModbusComPortNumber"));
  ModbusComPortSpeedIndex = MakeList(
      modbus, QStringLiteral("ModbusComPortSpeedIndex"),
      {QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("14400"),
       QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")},
      g_.ModbusComPortSpeedIndex);
  QStringList parity;
  for (const char* caption : ParityCaptions(ParityMaster::ModbusManager))
    parity << QString::fromUtf8(caption);
  ModbusComPortParity =
      MakeList(modbus, QStringLiteral("ModbusComPortParity"), parity, g_.ModbusComPortParity);
  // The record holds a stop-bits code rather than a list position; StopBitsIndex translates it
  // here and StopBitsCode translates it back in StoreSettings.
  ModbusComPortStopBits =
      MakeList(modbus, QStringLiteral("ModbusComPortStopBits"), {QStringLiteral("1"), QStringLiteral("2")},
               StopBitsIndex(g_.ModbusComPortStopBits));
  const QString captions[4] = {QStringLiteral("Номер COM-порта"), QStringLiteral("Скорость"),
                               QStringLiteral("Четность"), QStringLiteral("Стоповые биты")};
  // Runs parallel to captions: entry i of both arrays makes row i of the grid, so a new row needs
  // an entry in each and a higher loop limit.
  QComboBox* lists[4] = {ModbusComPortNumber, ModbusComPortSpeedIndex, ModbusComPortParity,
                         ModbusComPortStopBits};
  for (int i = 0; i < 4; ++i) {
    modbusGrid->addWidget(new QLabel(captions[i], modbus), i, 0);
    modbusGrid->addWidget(lists[i], i, 1);
  }
  layout->addWidget(modbus);

  auto* misc = new QGroupBox(QStringLiteral("Разное"), this);
  auto* miscLayout = new QVBoxLayout(misc);
  CheckZvuk = MakeCheck(misc, QStringLiteral("CheckZvuk"),
                        QStringLiteral("Выдача звукового сигнала при выходе за границы допустимых значений"),
                        g_.EstZvuk != 0);
  CBAutoStartMeasuring = MakeCheck(misc, QStringLiteral("CBAutoStartMeasuring"),
                                   QStringLiteral("Автоматическое начало измерений при старте программы"),
                                   g_.AutoStartMeasuring != 0);
  CheckSynchro = MakeCheck(misc, QStringLiteral("CheckSynchro"), QStringLiteral("Синхронизация датчиков"),
                           g_.NeedSynchro != 0);
  CheckDebug = MakeCheck(misc, QStringLiteral("CheckDebug"), QStringLiteral("Выдача отладочной информации"),
                         g_.EstDebug != 0);
  for (QCheckBox* box : {CheckZvuk, CBAutoStartMeasuring, CheckSynchro, CheckDebug})
    miscLayout->addWidget(box);
  layout->addWidget(misc);

  auto* buttons = new QHBoxLayout;
  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("AOKExit"));
  OKButton->setToolTip(QStringLiteral("Выход с сохранением параметров"));
  OKButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Отказ"), this);
  CancelButton->setObjectName(QStringLiteral("ACancelExit"));
  CancelButton->setToolTip(QStringLiteral("Выход без сохранения параметров"));
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);

  // The history: ARXDIR alone when the file is missing or empty; the box shows its first entry
  // once it has been read.
  CBArhiveCatalogName->setEditText(
      QString::fromStdString(platform::GetCp1251Field(g_.ARXDIR, sizeof g_.ARXDIR)));
  // historyLoaded_ is still false here, so this disables the folder box, its button and OK until
  // the answer below arrives.
  EnableFolderControls();
  archive::ArchiveFileIo* chosen = FolderIo().load();
  // The first lambda runs away from the GUI thread, so it works on copies of the file interface
  // and ARXDIR and touches neither g_ nor any widget. The second receives the finished list and
  // may use the dialog.
  runner_.Run(
      [io = chosen != nullptr ? chosen : &archive::PosixArchiveFileIo(),
       arxdir = platform::GetCp1251Field(g_.ARXDIR, sizeof g_.ARXDIR)](const platform::RequestToken&) {
        std::vector<std::string> history;
        // A failed read is only logged. The list is returned as Load left it, and the answer
        // enables the controls all the same, so an unreadable history does not block the dialog.
        if (TDropdownService(HistoryFile(), history, archive::ListFileAccess(*io)).Load(arxdir) != 0)
          DbgPrintText(1, "TFormGlobal", "Не удалось прочитать список архивных каталогов");
        return history;
      },
      [this](std::vector<std::string> history) {
        history_ = std::move(history);
        // Must be set before EnableFolderControls, which reads it.
        historyLoaded_ = true;
        ReloadHistoryBox();
        EnableFolderControls();
      });

  connect(OKButton, &QPushButton::clicked, this, &TFormGlobal::AOKExitExecute);
  connect(CancelButton, &QPushButton::clicked, this, &TFormGlobal::ACancelExitExecute);
  connect(ViborBtn, &QPushButton::clicked, this, &TFormGlobal::ASelectArchiveDirecoryExecute);
  // activated is emitted for the user's choice and not for setCurrentIndex, so refilling the box
  // in ReloadHistoryBox does not come back here as another choice.
  connect(CBArhiveCatalogName, &QComboBox::activated, this, &TFormGlobal::CBArhiveCatalogNameChange);
}

// Rebuilds the box from history_. Signals are blocked because clearing and refilling would
// otherwise report index changes that nobody made. Selecting entry 0 also puts the most recent
// folder into the edit line, replacing any text typed there.
void TFormGlobal::ReloadHistoryBox() {
  const QSignalBlocker block(CBArhiveCatalogName);
  CBArhiveCatalogName->clear();
  for (const std::string& item : history_) CBArhiveCatalogName->addItem(QString::fromStdString(item));
  if (!history_.empty()) CBArhiveCatalogName->setCurrentIndex(0);
}

void TFormGlobal::ASelectArchiveDirecoryExecute() {
  const QString folder =
      ChooseFolder(this, QStringLiteral("Выбор архивного каталога"), CBArhiveCatalogName->currentText());
  // Cancelling the chooser leaves both the box and the history as they were.
  if (folder.isEmpty()) return;
  AddToHistory(folder.toStdString());
}

// The entry's text is copied out before the call, because AddToHistory clears the box it came
// from. The index check covers -1 and positions that are no longer in the list.
void TFormGlobal::CBArhiveCatalogNameChange(int index) {
  if (index < 0 || index >= CBArhiveCatalogName->count()) return;
  AddToHistory(CBArhiveCatalogName->itemText(index).toStdString());
}

// Updates two copies of the history: history_ and the box at once, the file later on the runner.
// The box therefore shows the folder on top even if writing the file fails, which is only logged.
void TFormGlobal::AddToHistory(const std::string& folder) {
  if (!historyLoaded_) return;  // the box is disabled until then
  TDropdownService::PutOnTop(history_, folder);
  ReloadHistoryBox();
  // The file as it stands then, written even when the dialog has gone.
  archive::ArchiveFileIo* chosen = FolderIo().load();
  // The job captures no this, only the file interface and the folder, because it may run after the
  // dialog has been destroyed. For the same reason it builds a list of its own instead of using
  // history_.
  runner_.Retire([io = chosen != nullptr ? chosen : &archive::PosixArchiveFileIo(), folder] {
    std::vector<std::string> history;
    TDropdownService service(HistoryFile(), history, archive::ListFileAccess(*io));
    service.Load("0");
    if (service.AddItem(folder) != 0)
      DbgPrintText(1, "TFormGlobal", "Не удалось записать список архивных каталогов");
  });
}

// The focus moves after the message has been shown, to the field the user has to correct; a null
// focus leaves it where it is.
void TFormGlobal::Refuse(const QString& text, QWidget* focus) {
  platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), text);
  if (focus != nullptr) focus->setFocus();
}

// The flags are tested here as well as through the disabled button, because keyPressEvent calls
// this directly on Enter. FieldsAccepted comes last since it may show a message, which must not
// appear while the history or a folder check is pending.
void TFormGlobal::AOKExitExecute() {
  if (checkingFolder_ || !historyLoaded_ || !FieldsAccepted()) return;
  const QString folder = CBArhiveCatalogName->currentText();
  // Without a folder there is nothing to create, so the dialog stores and closes at once, leaving
  // ARXDIR empty.
  if (folder.isEmpty()) {
    StoreSettings();
    accept();
    return;
  }
  // Set before the job is queued, so that a second OK is ignored until the answer clears it.
  SetCheckingFolder(true);
  archive::ArchiveFileIo* chosen = FolderIo().load();
  archive::ArchiveFileIo& io = chosen != nullptr ? *chosen : archive::PosixArchiveFileIo();
  // Only the path and the file interface go to the runner. The interface is captured by reference,
  // so one installed through SetFolderIo has to outlive the request. The answer gets its own copy
  // of folder for the message.
  runner_.Run([path = folder.toStdString(),
               &io](const platform::RequestToken&) { return archive::MakeFoldersThrough(io, path) == 0; },
              [this, folder](bool made) {
                // Comes before Refuse, because Qt gives no focus to a disabled widget and the
                // folder box is disabled during the check.
                SetCheckingFolder(false);
                if (!made) {
                  Refuse(QStringLiteral("Невозможно создать каталог ") + folder, CBArhiveCatalogName);
                  return;
                }
                StoreSettings();
                accept();
              });
}

void TFormGlobal::ACancelExitExecute() {
  reject();
}

// Escape and closing the window also end up in this override, so dropping the pending request here
// covers them as well as the "Отказ" button. The request is cancelled before the base call, so a
// late answer cannot store settings and accept a dialog that was already rejected.
void TFormGlobal::reject() {
  if (checkingFolder_) {
    runner_.Cancel();
    SetCheckingFolder(false);
  }
  QDialog::reject();
}

void TFormGlobal::SetCheckingFolder(bool on) {
  checkingFolder_ = on;
  EnableFolderControls();
}

// The one place where the two flags turn into enabled states; call it after changing either of
// them.
void TFormGlobal::EnableFolderControls() {
  const bool on = historyLoaded_ && !checkingFolder_;
  OKButton->setEnabled(on);
  CBArhiveCatalogName->setEnabled(on);
  ViborBtn->setEnabled(on);
}

// Checks the folder's length first, then the number fields, and stops at the first refusal so that
// only one message is shown.
bool TFormGlobal::FieldsAccepted() {
  const QString folder = CBArhiveCatalogName->currentText();
  // The limit applies to the stored Windows-1251 bytes, so the text is converted before it is
  // measured: 200 Cyrillic letters take 400 bytes in UTF-8 but 200 here, and pass.
  const std::string folderBytes = platform::Utf8ToCp1251(folder.toStdString());
  // A length equal to kArxDirSize is refused too, which keeps one byte of the field for the
  // terminator.
  if (folderBytes.size() >= GlobalSettings::kArxDirSize) {
    Refuse(QStringLiteral("Имя каталога длиннее %1 символов: ").arg(GlobalSettings::kArxDirSize - 1) + folder,
           CBArhiveCatalogName);
    return false;
  }
  // The fields are listed in their order on the screen, so the message names the topmost empty one
  // and the focus goes there.
  if (const std::optional<NumberFieldCaption> empty = FirstEmptyField({
          {CSEKUZ, "Коэффициент усреднения"},
          {CSEIntervZapisi, "Интервал записи до приостановки (сек)"},
          {CSEIntervObnov, "Интервал обновления изображения (мс)"},
          {CSEAxisBotMax, "Исходный масштаб временной оси панели графиков (сек на странице)"},
          {EMainServerPortNumber, "Базовый номер порта для связи с клиентом"},
      })) {
    Refuse(EmptyFieldText(*empty), empty->edit);
    return false;
  }
  return true;
}

// Take also writes the clamped number back into its field. All the ranges given in the constructor
// fit in int32_t, so the casts lose nothing.
void TFormGlobal::StoreSettings() {
  const QString folder = CBArhiveCatalogName->currentText();
  platform::PutCp1251Field(folder.toStdString(), g_.ARXDIR, sizeof g_.ARXDIR);
  g_.KUZ = int32_t(*CSEKUZ->Take());
  g_.IntervZapisi = int32_t(*CSEIntervZapisi->Take());
  g_.IntervObnov = int32_t(*CSEIntervObnov->Take());
  g_.AxisMaxInt = int32_t(*CSEAxisBotMax->Take());
  // AxisMax repeats AxisMaxInt, so the two have to change together.
  g_.AxisMax = g_.AxisMaxInt;
  g_.NeedSynchro = CheckSynchro->isChecked() ? 1 : 0;
  g_.EstAutoScale = CheckAutoScale->isChecked() ? 1 : 0;
  // The port is stored in one byte: without the upper limit, 256 would wrap to 0. A number outside
  // 1 to 255 leaves the stored port alone.
  if (const int n = ModbusComPortNumber->Number(); n > 0 && n <= 255) g_.ModbusComPortNumber = uint8_t(n);
  // The index and the rate are written together so that they agree: index 2 is "9600" and gives a
  // ModbusBaudRate of 9600. With no selection both keep their old values.
  if (ModbusComPortSpeedIndex->currentIndex() >= 0) {
    g_.ModbusComPortSpeedIndex = uint8_t(ModbusComPortSpeedIndex->currentIndex());
    g_.ModbusBaudRate = ModbusComPortSpeedIndex->currentText().toUInt();
  }
  if (ModbusComPortParity->currentIndex() >= 0)
    g_.ModbusComPortParity = uint8_t(ModbusComPortParity->currentIndex());
  if (ModbusComPortStopBits->currentIndex() >= 0)
    g_.ModbusComPortStopBits = StopBitsCode(uint32_t(ModbusComPortStopBits->currentIndex()));
  g_.MainServerPortNumber = uint32_t(*EMainServerPortNumber->Take());
  g_.AutoStartMeasuring = CBAutoStartMeasuring->isChecked() ? 1 : 0;
  g_.EstDebug = CheckDebug->isChecked() ? 1 : 0;
  g_.EstZvuk = CheckZvuk->isChecked() ? 1 : 0;
}

// Handles an Enter that the focused widget has not consumed. It goes straight to AOKExitExecute
// instead of QDialog's default-button handling, so the guards there decide whether it counts.
void TFormGlobal::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    AOKExitExecute();
    return;
  }
  QDialog::keyPressEvent(e);  // Escape rejects
}
