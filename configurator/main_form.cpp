#include "configurator/main_form.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "channels/dialogs/form_global.h"
#include "configurator/category_panel.h"
#include "configurator/config_file.h"
#include "configurator/decoder_frame.h"
#include "configurator/language.h"
#include "foundation/dbg_print.h"
#include "foundation/system_errors.h"
#include "platform/language_override.h"
#include "platform/paths.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/screen_fit.h"

namespace configurator {

namespace {
constexpr int kTopPanelHeight = 36;
constexpr int kBottomPanelHeight = 44;

FileDialogHandler& DialogHandler() {
  static FileDialogHandler handler;
  return handler;
}

QString RunFileDialog(QWidget* parent, const FileDialogRequest& request) {
  if (DialogHandler()) return DialogHandler()(request);
  // The user's documents (home without them), not the folder the program happened to be started
  // from.
  QFileDialog dialog(parent, request.title, QString::fromStdString(platform::FileDialogFolder().string()),
                     request.filter);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (platform::RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// The warnings of reads made off the GUI thread, kept to be shown once their result is back.
class CollectedWarnings : public IConfigStoreUi {
 public:
  explicit CollectedWarnings(std::vector<std::string>& out) : out_(out) {}
  void Warning(std::string_view text) override { out_.emplace_back(text); }
  bool Confirm(std::string_view) override { return false; }  // the reads ask nothing

 private:
  std::vector<std::string>& out_;
};

}  // namespace

ConfigurationRead ReadStartConfiguration(platform::RegistryHive hive, ConfigurationRead read,
                                         const std::optional<std::string>& file,
                                         const std::string& programPath) {
  configurator::SetDefaultGlobals(read.globals);
  for (ChannelConfig& c : read.channels) configurator::SetDefaultChannelConfig(c);
  CollectedWarnings ui(read.warnings);
  // The store is read first, also for a start with a file, so that what the file does not carry
  // (channels above its count, RollerDiameter, ToolPositionVisible, Fenwey) keeps the stored
  // values and OK does not reset them.
  read.globalUnreadable = ReadConfigFromRegistry(ui, hive, read.globals, read.channels,
                                                 read.decodersNumber) == ReadResult::GlobalUnreadable;
  if (file) ReadConfigFromFile(*file, read.globals, read.channels, read.decodersNumber);
  read.view = configurator::LoadViewSettings(ui, hive);
  read.language = platform::ReadLanguageOverride(programPath, hive);
  return read;
}

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
  FileDialogHandler previous = std::move(DialogHandler());
  DialogHandler() = std::move(handler);
  return previous;
}

TMainForm::TMainForm(QStringList arguments, platform::RegistryHive& hive, GlobalSettings& globals,
                     ChannelTable& channels, std::array<DecoderParams, kMaxChannels>& params)
    : arguments_(std::move(arguments)), hive_(hive), g_(globals), channels_(channels), params_(params) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QString::fromUtf8(kProgramName));
  resize(605, 292);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  TopPanel = new QWidget(central);
  TopPanel->setObjectName(QStringLiteral("TopPanel"));
  TopPanel->setFixedHeight(kTopPanelHeight);
  auto* top = new QHBoxLayout(TopPanel);
  top->addWidget(new QLabel(QStringLiteral("Количество декодеров"), TopPanel));
  CBDecodersNumber = new QComboBox(TopPanel);
  CBDecodersNumber->setObjectName(QStringLiteral("CBDecodersNumber"));
  for (int i = 1; i <= kMaxChannels; ++i) CBDecodersNumber->addItem(QString::number(i));
  CBDecodersNumber->setCurrentIndex(0);
  top->addWidget(CBDecodersNumber);
  top->addSpacing(30);
  top->addWidget(new QLabel(QStringLiteral("Общие параметры"), TopPanel));
  BGlobalParameters = new QPushButton(TopPanel);
  BGlobalParameters->setObjectName(QStringLiteral("BGlobalParameters"));
  BGlobalParameters->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  top->addWidget(BGlobalParameters);
  top->addStretch();
  layout->addWidget(TopPanel);

  PanelGroup = new QScrollArea(central);
  PanelGroup->setObjectName(QStringLiteral("CategoryPanelGroup"));
  PanelGroup->setFrameShape(QFrame::NoFrame);
  PanelGroup->setWidgetResizable(true);
  layout->addWidget(PanelGroup, 1);

  PBottomPanel = new QWidget(central);
  PBottomPanel->setObjectName(QStringLiteral("PBottomPanel"));
  PBottomPanel->setFixedHeight(kBottomPanelHeight);
  auto* bottom = new QHBoxLayout(PBottomPanel);
  Soxr =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("ОК"), PBottomPanel);
  Soxr->setObjectName(QStringLiteral("Soxr"));
  Vix = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Отказ"),
                        PBottomPanel);
  Vix->setObjectName(QStringLiteral("Vix"));
  bottom->addStretch();
  bottom->addWidget(Soxr);
  bottom->addWidget(Vix);
  bottom->addStretch();
  layout->addWidget(PBottomPanel);
  setCentralWidget(central);

  QMenu* file = menuBar()->addMenu(QStringLiteral("Файл"));
  AReadReg = file->addAction(QStringLiteral("Взять конфигурацию из файла..."));
  AReadReg->setObjectName(QStringLiteral("AReadReg"));
  ASoxrReg = file->addAction(QStringLiteral("Сохранить конфигурацию в файле..."));
  ASoxrReg->setObjectName(QStringLiteral("ASoxrReg"));
  ASoxr = file->addAction(QStringLiteral("Сохранить в реестре и выйти"));
  ASoxr->setObjectName(QStringLiteral("ASoxr"));
  QAction* quit = file->addAction(QStringLiteral("Выйти без сохранения"));
  quit->setObjectName(QStringLiteral("AVix"));
  MILanguage = menuBar()->addMenu(QString::fromUtf8(kSmenaLanguage2));
  MILanguage->setObjectName(QStringLiteral("MILanguage"));
  auto* languages = new QActionGroup(MILanguage);
  MIRussian = MILanguage->addAction(QStringLiteral("Русский"));
  MIRussian->setObjectName(QStringLiteral("MIRussian"));
  MIEnglish = MILanguage->addAction(QStringLiteral("Английский"));
  MIEnglish->setObjectName(QStringLiteral("MIEnglish"));
  for (QAction* item : {MIRussian, MIEnglish}) {
    item->setCheckable(true);
    languages->addAction(item);
  }
  MIRussian->setChecked(true);
  QMenu* help = menuBar()->addMenu(QStringLiteral("Помощь"));
  QAction* contents = help->addAction(QStringLiteral("Помощь"));
  contents->setObjectName(QStringLiteral("HelpContents1"));
  contents->setShortcut(QKeySequence(Qt::Key_F1));

  connect(CBDecodersNumber, &QComboBox::activated, this, &TMainForm::CBDecodersNumberClick);
  connect(BGlobalParameters, &QPushButton::clicked, this, &TMainForm::BGlobalParametersClick);
  connect(Soxr, &QPushButton::clicked, this, &TMainForm::ASoxrExecute);
  connect(Vix, &QPushButton::clicked, this, &TMainForm::AVixExecute);
  connect(ASoxr, &QAction::triggered, this, &TMainForm::ASoxrExecute);
  connect(quit, &QAction::triggered, this, &TMainForm::AVixExecute);
  connect(contents, &QAction::triggered, this, &TMainForm::HelpContentsExecute);
  connect(AReadReg, &QAction::triggered, this, &TMainForm::AReadRegExecute);
  connect(ASoxrReg, &QAction::triggered, this, &TMainForm::ASoxrRegExecute);
  connect(MIRussian, &QAction::triggered, this, &TMainForm::MIRussianClick);
  connect(MIEnglish, &QAction::triggered, this, &TMainForm::MIEnglishClick);

  helpFolder_ = QCoreApplication::applicationDirPath();
  SetProgramPath(QCoreApplication::applicationFilePath());
  systemLanguage_ = SystemLanguageName();
  SetReading(true);
  // Queued, so that what is set after the window is made (its program path) counts for the read.
  platform::PostCall(this, [this] { LOAD_CONFIGURATION_Processor(); });
}

TMainForm::~TMainForm() = default;

void TMainForm::LOAD_CONFIGURATION_Processor() {
  std::optional<std::string> file;
  if (!arguments_.isEmpty()) {
    configFileName_ = arguments_.front();
    file = configFileName_.toStdString();
  }
  // On the window's runner: the GUI thread never waits for the registry file, another program's
  // lock on it or the configuration file. The job holds copies of all it reads.
  settingsBack_.Run(
      [hive = hive_, start = Records(), file = std::move(file),
       program = programPath_.toStdString()](const platform::RequestToken&) {
        return ReadStartConfiguration(hive, std::move(*start), file, program);
      },
      [this](ConfigurationRead read) { ConfigurationBack(std::move(read)); });
}

void TMainForm::ConfigurationBack(ConfigurationRead read) {
  for (const std::string& text : read.warnings) Warning(text);
  TakeRecords(read);
  globalUnreadable_ = read.globalUnreadable;
  ApplyViewSettings(read.view);
  BuildDecoderPanels();
  ApplyLanguage(read.language);
  configurationShown_ = true;
  SetReading(false);
}

std::shared_ptr<ConfigurationRead> TMainForm::Records() const {
  auto records = std::make_shared<ConfigurationRead>();
  records->globals = g_;
  records->channels = CopyChannelTable(channels_);
  records->decodersNumber = decodersNumber_;
  return records;
}

void TMainForm::TakeRecords(ConfigurationRead& read) {
  g_ = read.globals;
  channels_ = std::move(read.channels);
  decodersNumber_ = read.decodersNumber;
}

void TMainForm::SetReading(bool reading) {
  reading_ = reading;
  // The count, the general settings, the rows, the file menu's reads and writes and the language
  // choice (which the read sets).
  TopPanel->setEnabled(!reading);
  PanelGroup->setEnabled(!reading);
  AReadReg->setEnabled(!reading);
  ASoxrReg->setEnabled(!reading);
  MILanguage->menuAction()->setEnabled(!reading);
  UpdateSaveActions();
  if (reading)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void TMainForm::UpdateSaveActions() {
  Soxr->setEnabled(!reading_ && !savePending_);
  ASoxr->setEnabled(!reading_ && !savePending_);
}

void TMainForm::SetProgramPath(const QString& path) {
  programPath_ = path;
  suiteProgramPaths_ = MakeSuiteProgramPaths(QFileInfo(path).absolutePath());
}

void TMainForm::ApplyLanguage(const platform::LanguageChoice& choice) {
  helpFileName_ =
      choice.english ? QStringLiteral("Configurator_en.chm") : QStringLiteral("Configurator_ru.chm");
  (choice.english ? MIEnglish : MIRussian)->setChecked(true);
  if (choice.valuePresent) return;
  const bool russian = systemLanguage_ == QLatin1String("Russian");
  MILanguage->setTitle(russian ? QString::fromUtf8(kSmenaLanguage2) : QStringLiteral("Select Language"));
  MIRussian->setText(russian ? QStringLiteral("Русский") : QStringLiteral("Russian"));
  MIEnglish->setText(russian ? QStringLiteral("Английский") : QStringLiteral("English"));
}

void TMainForm::MIRussianClick() {
  MIRussian->setChecked(true);
  platform::ShowMessage(this, QMessageBox::Information, QString::fromUtf8(kSmenaLanguage2),
                        QString::fromUtf8(kSmenaLanguage1));
  SetSuiteLanguage();
}

void TMainForm::MIEnglishClick() {
  MIEnglish->setChecked(true);
  platform::ShowMessage(this, QMessageBox::Information, QString::fromUtf8(kSmenaLanguage2),
                        QString::fromUtf8(kSmenaLanguage1));
  SetSuiteLanguage();
}

void TMainForm::SetSuiteLanguage() {
  const std::string_view language = MIEnglish->isChecked() ? "ENU" : "RUS";
  std::vector<std::string> paths;
  for (const QString& path : suiteProgramPaths_) paths.push_back(path.toStdString());
  // On the hive's writer thread: the menu never waits for another program's lock or for the disk.
  // A failure comes back to the window as the other registry failures are told, through the
  // settings runner's token: no QPointer goes to the writer thread, whose copy would be released
  // there while the GUI thread deletes the window, through Qt's reference count, which the thread
  // checker cannot see.
  QueueSuiteLanguage(hive_, paths, language, [back = settingsBack_.Token(), this](platform::RegStatus st) {
    if (st == platform::RegStatus::Ok) return;
    back.Post([this] { Warning(std::string(kErrReestr) + std::string(platform::kLanguageOverrideKey)); });
  });
}

bool TMainForm::VerifyRows() {
  for (int n = 0; n < decodersNumber_; ++n) {
    TRDecoderFrame* row = decoderFrames_[size_t(n)];
    if (row != nullptr && !row->VerifyParametrs()) {
      platform::ShowMessage(nullptr, QMessageBox::Critical, windowTitle(),
                            QString::fromUtf8(kErrorInParametrs));
      return false;
    }
  }
  return true;
}

void TMainForm::StoreRows() {
  for (int n = 0; n < decodersNumber_; ++n) {
    TRDecoderFrame* row = decoderFrames_[size_t(n)];
    if (row == nullptr) continue;
    ChannelConfig& c = channels_[size_t(n)];
    row->WriteParametrs(c);
    row->AdapterFrame()->WriteParametrs(c);
    c.Collapsed = decoderPanels_[size_t(n)]->Collapsed() ? 1 : 0;
  }
  g_.KolKan = decodersNumber_;
}

void TMainForm::ASoxrRegExecute() {
  if (reading_ || !VerifyRows()) return;
  FileDialogRequest request;
  request.save = true;
  request.title = QStringLiteral("Укажите имя файла");
  request.filter = QString::fromUtf8(kExtensions2);
  // ".ctr", so the chosen name matches the dialog's own filter.
  request.defaultSuffix = QStringLiteral("ctr");
  const QString file = RunFileDialog(this, request);
  if (file.isEmpty()) return;
  StoreRows();
  // On the window's runner, retired: the file is written whole even when the window closes first
  // (its failure is logged then, and told by the box while the window lives).
  settingsBack_.Retire(
      [path = file.toStdString(), records = Records()](const platform::RequestToken&) {
        return WriteConfigToFile(path, records->globals, records->channels, records->decodersNumber);
      },
      [this, file](int32_t rc) {
        if (rc == 0) return;
        platform::ShowMessage(this, QMessageBox::Critical, windowTitle(),
                              QStringLiteral("Не удалось записать файл %1:\n%2")
                                  .arg(file, QString::fromStdString(SystemErrorText(rc))));
      });
}

void TMainForm::AReadRegExecute() {
  if (reading_) return;
  FileDialogRequest request;
  request.title = QStringLiteral("Выберите файл");
  request.filter = QString::fromUtf8(kExtensions);
  request.defaultSuffix = QStringLiteral("ctr");
  const QString file = RunFileDialog(this, request);
  if (file.isEmpty()) return;
  // On the window's runner, over copies of the records (what the file does not carry keeps them);
  // the window is in its read state until the panels are built again from the result.
  SetReading(true);
  settingsBack_.Run(
      [path = file.toStdString(), records = Records()](const platform::RequestToken&) {
        ConfigurationRead read = std::move(*records);
        ReadConfigFromFile(path, read.globals, read.channels, read.decodersNumber);
        return read;
      },
      [this](ConfigurationRead read) {
        TakeRecords(read);
        BuildDecoderPanels();
        SetReading(false);
      });
}

void TMainForm::BuildDecoderPanels() {
  {
    const QSignalBlocker block(CBDecodersNumber);
    CBDecodersNumber->setCurrentIndex(decodersNumber_ - 1);
  }
  for (int n = 0; n < kMaxChannels; ++n) {
    delete decoderPanels_[size_t(n)];
    decoderPanels_[size_t(n)] = nullptr;
    decoderFrames_[size_t(n)] = nullptr;
  }
  panelHost_ = new QWidget;
  panelHost_->setObjectName(QStringLiteral("PanelHost"));
  panelLayout_ = new QVBoxLayout(panelHost_);
  panelLayout_->setContentsMargins(0, 0, 0, 0);
  panelLayout_->setSpacing(0);
  panelLayout_->addStretch(1);
  PanelGroup->setWidget(panelHost_);  // deletes the previous host
  panelHeaderHeight_ = 0;
  for (int n = 0; n < decodersNumber_; ++n) AddDecoderPanel(n);
  PostAdjustHeight();
}

void TMainForm::AddDecoderPanel(int n) {
  auto* panel = new TCategoryPanel(panelHost_, QStringLiteral("Декодер%1").arg(n + 1));
  panel->setObjectName(QStringLiteral("DecoderCategoryPanel%1").arg(n));
  panelHeaderHeight_ = panel->HeaderHeight();
  int position = 0;
  for (int i = 0; i < n; ++i)
    if (decoderPanels_[size_t(i)] != nullptr) ++position;
  panelLayout_->insertWidget(position, panel);
  decoderPanels_[size_t(n)] = panel;
  AddDecoderFrame(panel, n);
  panel->SetCollapsed(channels_[size_t(n)].Collapsed != 0);
  connect(panel, &TCategoryPanel::Toggled, this, [this] { PostAdjustHeight(); });
  panel->show();
}

void TMainForm::AddDecoderFrame(TCategoryPanel* panel, int n) {
  auto* row = new TRDecoderFrame(panel, n, &channels_[size_t(n)], &params_[size_t(n)],
                                 [this] { PostAdjustHeight(); });
  decoderFrames_[size_t(n)] = row;
  panel->setMinimumWidth(row->width());
  panel->SetExpandedHeight(row->NeededHeight() + panelHeaderHeight_ + 2);
  PostAdjustHeight();
}

void TMainForm::RemoveDecoderPanel(int n) {
  delete decoderFrames_[size_t(n)];
  decoderFrames_[size_t(n)] = nullptr;
  delete decoderPanels_[size_t(n)];
  decoderPanels_[size_t(n)] = nullptr;
  PostAdjustHeight();
}

void TMainForm::CBDecodersNumberClick(int index) {
  const int count = index + 1;
  if (reading_ || count == decodersNumber_ || count < 1 || count > kMaxChannels) return;
  if (count < decodersNumber_) {
    for (int n = count; n < decodersNumber_; ++n) RemoveDecoderPanel(n);
  } else {
    for (int n = decodersNumber_; n < count; ++n) AddDecoderPanel(n);
  }
  decodersNumber_ = count;
}

void TMainForm::PostAdjustHeight() {
  // After the panels have taken their new heights.
  platform::PostCall(this, [this] { ADJUST_HEIGHT_Processor(); });
}

void TMainForm::FitWidthToRows() {
  int rows = 0;
  for (int n = 0; n < decodersNumber_; ++n)
    if (decoderFrames_[size_t(n)] != nullptr) rows = std::max(rows, decoderFrames_[size_t(n)]->width());
  // The rows scroll vertically when the window is too low for them: room for the bar.
  const int needed = rows + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * PanelGroup->frameWidth();
  if (needed <= width()) return;
  const QScreen* s = screen();
  if (s == nullptr) {
    resize(needed, height());
    return;
  }
  const QRect work = s->availableGeometry();
  const int frame = frameGeometry().width() - geometry().width();
  const int target = std::min(needed, work.width() - frame);
  resize(target, height());
  // A window that now reaches past the work area's right edge moves left.
  const int overflow = frameGeometry().left() + target + frame - (work.right() + 1);
  if (overflow > 0) move(std::max(work.left(), frameGeometry().left() - overflow), pos().y());
}

void TMainForm::ADJUST_HEIGHT_Processor() {
  if (isMaximized() || isMinimized() || isFullScreen()) return;  // the placement is the system's
  FitWidthToRows();
  int panels = 0;
  for (int n = 0; n < decodersNumber_; ++n)
    if (decoderPanels_[size_t(n)] != nullptr) panels += decoderPanels_[size_t(n)]->height();
  const int menu = menuBar()->isVisible() || !isVisible() ? menuBar()->sizeHint().height() : 0;
  const int client = kTopPanelHeight + kBottomPanelHeight + panels + menu + 2;
  // The window manager's frame once it has framed the window; until then an assumed one, so that
  // the frame it adds later keeps the window inside the screen (a window shown a moment before
  // took the whole height as its client area and reached below the screen by the title bar).
  const QMargins frame = platform::FrameMarginsOf(this);
  nonClientHeight_ = frame.top() + frame.bottom();
  const QScreen* s = screen();
  if (s == nullptr) {
    resize(width(), client);
    return;
  }
  const QRect work = s->availableGeometry();
  const int top = std::max(work.top(), geometry().top() - frame.top());
  if (top + client + nonClientHeight_ < work.bottom() + 1)
    resize(width(), client);
  else
    resize(width(), work.bottom() + 1 - top - nonClientHeight_);
}

void TMainForm::ASoxrExecute() {
  // Before the configuration is read, OK would write the defaults over the stored one.
  if (savePending_ || reading_) return;
  if (!VerifyRows()) return;
  if (globalUnreadable_ &&
      platform::ShowMessage(
          this, QMessageBox::Question, windowTitle(),
          QStringLiteral("Раздел системного реестра с конфигурацией не был прочитан. Записать "
                         "показанную конфигурацию вместо всей хранимой?"),
          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  StoreRows();
  // Queued to the registry's writer thread: OK never waits for the registry file or another
  // program's lock on it. The window closes when the write is told to have worked; until then a
  // second OK queues nothing.
  SetSavePending(true);
  WriteConfigToRegistryLater(
      hive_, g_, channels_, decodersNumber_,
      [back = settingsBack_.Token(), this](bool ok) { back.Post([this, ok] { SaveDone(ok); }); });
}

void TMainForm::SetSavePending(bool pending) {
  savePending_ = pending;
  UpdateSaveActions();
}

void TMainForm::SaveDone(bool ok) {
  SetSavePending(false);
  if (!ok) {
    Warning(kErrReestr);
    return;
  }
  globalUnreadable_ = false;
  close();
}

void TMainForm::AVixExecute() {
  close();
}

void TMainForm::BGlobalParametersClick() {
  if (reading_) return;
  if (formGlobal_) formGlobal_->deleteLater();
  formGlobal_ = new TFormGlobal(this, g_);
  platform::RunModal(*formGlobal_);
}

void TMainForm::HelpContentsExecute() {
  auto failed = [this] {
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), QString::fromUtf8(kErrorHelp));
  };
  if (helpFileName_.isEmpty()) return failed();
  const QString path = helpFolder_ + QLatin1Char('/') + helpFileName_;
  // Whether the file is there is asked on the window's runner (the folder may be on a stalled disk).
  settingsBack_.Run([path](const platform::RequestToken&) { return QFileInfo::exists(path); },
                    [path, failed](bool exists) {
                      if (!exists || !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) failed();
                    });
}

void TMainForm::ApplyViewSettings(const ConfigView& view) {
  if (!view.Exists) return;
  if (view.WindowState == 2) {
    setWindowState(Qt::WindowMaximized);
    return;
  }
  if (view.WindowState == 1) {
    setWindowState(Qt::WindowMinimized);
    return;
  }
  QRect r = geometry();
  if (view.Left) r.moveLeft(*view.Left);
  if (view.Top) r.moveTop(*view.Top);
  if (view.Width) r.setWidth(*view.Width);
  if (view.Height) r.setHeight(*view.Height);
  platform::RestoreOnScreen(this, r);
}

void TMainForm::SaveViewSettings() {
  const int32_t state = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  // The client area, as LoadViewSettings gives it back (the frame's corner would drift by the title bar).
  const QRect r = geometry();
  // On the registry's writer thread: the close never waits for the registry file or another
  // program's lock on it. A failure is logged, and told by a box of its own while the program
  // still runs (the window is gone by then).
  SaveViewSettingsLater(
      hive_, state, r.left(), r.top(), r.width(), r.height(), [back = settingsBack_.Token()](bool ok) {
        if (ok) return;
        const std::string text = std::string(kErrReestr) + std::string(kConfigVidKey);
        DbgPrintText(1, "SaveViewSettings", text);
        back.Post([text] {
          platform::ShowMessage(nullptr, QMessageBox::Warning, QString::fromUtf8(kProgramName),
                                QString::fromStdString(text));
        });
      });
}

void TMainForm::closeEvent(QCloseEvent* e) {
  // A window closed before its placement was read stores none: the stored one stays.
  if (configurationShown_) SaveViewSettings();
  e->accept();
}

void TMainForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    ASoxrExecute();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

void TMainForm::Warning(std::string_view text) {
  platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                        QString::fromUtf8(text.data(), qsizetype(text.size())));
}

bool TMainForm::Confirm(std::string_view text) {
  return platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                               QString::fromUtf8(text.data(), qsizetype(text.size())),
                               QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

}  // namespace configurator
