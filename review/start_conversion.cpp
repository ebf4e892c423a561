#include "review/start_conversion.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <algorithm>
#include <system_error>

#include "archive/ui/archive_globals.h"
#include "export/conversions.h"
#include "export/empty_channels.h"
#include "export/export_readers.h"
#include "export/export_thread.h"
#include "export/wait_listener.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/paths.h"
#include "platform/qt/message_box.h"

namespace review {

namespace fs = std::filesystem;

namespace {

constexpr char kNoFileCheked[] = "Не было указано ни одного канала для экспорта";
constexpr char kDirectoryNotSpecified[] = "Не указан каталог";
constexpr char kDirectoryExists[] = "Указанный каталог уже существует. \nПродолжить?";
constexpr char kErrorOpeningDataFile[] = "Ошибка при открытии файла с данными\nФайл: %1";
constexpr char kSelectExportCatalog[] = "Укажите каталог для записи результатов";
constexpr char kExportFileList[] = "ExportFileList.txt";

std::string& LastMerged() {
  static std::string path;
  return path;
}

archive::ArchiveFileIo*& OutputIo() {
  static archive::ArchiveFileIo* io = nullptr;
  return io;
}

// The export core's texts carry Windows line ends; the boxes take "\n".
QString BoxText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// Creates folder with its missing parents; the ones made are added to `made`, outermost first.
bool MakeFolders(const fs::path& folder, std::vector<fs::path>& made) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) && !fs::is_directory(*it)) return false;
    made.push_back(*it);
  }
  return fs::is_directory(folder, ec);
}

// Removes the folders an abandoned attempt made, innermost first, each only when empty.
void RemoveFolders(const std::vector<fs::path>& made) {
  std::error_code ec;
  for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);
}

}  // namespace

fs::path ExportHistoryFile() {
  return platform::DocumentsFolder() / archive::kReviewProgramFolderName / kExportFileList;
}

const std::string& LastMergedFile() {
  return LastMerged();
}

archive::ArchiveFileIo* TFStartConversion::SetOutputFileIo(archive::ArchiveFileIo* io) {
  archive::ArchiveFileIo* previous = OutputIo();
  OutputIo() = io;
  return previous;
}

TFStartConversion::TFStartConversion(QWidget* owner, int32_t /*activeChannel*/, const ExportSource& source)
    : QDialog(owner), source_(source) {
  setObjectName(QStringLiteral("FStartConversion"));
  setWindowTitle(QString::fromUtf8(kCaption));

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::Box);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(7, 7, 624, kClientHeight - 14);

  GB_Format = new QGroupBox(QStringLiteral("Формат выходных файлов"), this);
  GB_Format->setObjectName(QStringLiteral("GB_Format"));
  GB_Format->setGeometry(16, 14, 340, 100);
  RB_TextFile = new QRadioButton(QStringLiteral("Текстовый формат(.txt)"), GB_Format);
  RB_TextFile->setObjectName(QStringLiteral("RB_TextFile"));
  RB_TextFile->setGeometry(12, 22, 300, 20);
  RB_TextFile->setChecked(true);
  RB_AudioFile = new QRadioButton(QStringLiteral("Формат PCM (.wav)"), GB_Format);
  RB_AudioFile->setObjectName(QStringLiteral("RB_AudioFile"));
  RB_AudioFile->setGeometry(12, 46, 300, 20);
  CB_Merging = new QCheckBox(QStringLiteral("Слияние выходных файлов"), GB_Format);
  CB_Merging->setObjectName(QStringLiteral("CB_Merging"));
  CB_Merging->setGeometry(12, 72, 300, 20);

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(490, 28, 120, 28);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(490, 66, 120, 28);

  GB_Catalog = new QGroupBox(QStringLiteral("Имя каталога для размещения результатов"), this);
  GB_Catalog->setObjectName(QStringLiteral("GB_Catalog"));
  GB_Catalog->setGeometry(16, 118, 606, 82);
  RB_Standard = new QRadioButton(QStringLiteral("Стандартное размещение (в архиве)"), GB_Catalog);
  RB_Standard->setObjectName(QStringLiteral("RB_Standard"));
  RB_Standard->setGeometry(12, 22, 400, 20);
  RB_Standard->setChecked(true);
  RB_Manual = new QRadioButton(QStringLiteral("Задает пользователь"), GB_Catalog);
  RB_Manual->setObjectName(QStringLiteral("RB_Manual"));
  RB_Manual->setGeometry(12, 50, 170, 20);
  CBExportFileName = new QComboBox(GB_Catalog);
  CBExportFileName->setObjectName(QStringLiteral("CBExportFileName"));
  CBExportFileName->setEditable(true);
  CBExportFileName->setInsertPolicy(QComboBox::NoInsert);
  CBExportFileName->setGeometry(186, 48, 320, 24);
  ViborBtn = new QToolButton(GB_Catalog);
  ViborBtn->setObjectName(QStringLiteral("ViborBtn"));
  ViborBtn->setText(QStringLiteral("Выбор..."));
  ViborBtn->setGeometry(514, 48, 80, 24);

  GB_Channels = new QGroupBox(QStringLiteral("Каналы для экспорта"), this);
  GB_Channels->setObjectName(QStringLiteral("GB_Channels"));
  // Room for every channel's row, the last above the group's bottom frame, and the bevel's margin.
  GB_Channels->setGeometry(16, 206, 606, kClientHeight - 206 - 15);
  for (int i = 0; i < kMaxChannels; ++i) {
    auto* box = new QCheckBox(GB_Channels);
    box->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
    box->setGeometry(16, kFirstSlotTop + i * kSlotStep, 574, 18);
    box->setChecked(true);
    box->hide();
    CheckBox[static_cast<size_t>(i)] = box;
  }

  connect(RB_TextFile, &QRadioButton::clicked, this, &TFStartConversion::RB_TextFileClick);
  connect(RB_AudioFile, &QRadioButton::clicked, this, &TFStartConversion::RB_AudioFileClick);
  connect(RB_Standard, &QRadioButton::clicked, this, &TFStartConversion::RB_StandardClick);
  connect(RB_Manual, &QRadioButton::clicked, this, &TFStartConversion::RB_ManualClick);
  connect(ViborBtn, &QToolButton::clicked, this, &TFStartConversion::ViborBtnClick);
  connect(OKBtn, &QPushButton::clicked, this, &TFStartConversion::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  // The folder history, with the last merged file of this run as its default text.
  historyService_ = std::make_unique<TDropdownService>(ExportHistoryFile(), history_);
  // ("0" tells the service not to add an empty entry when nothing was merged yet.)
  if (historyService_->Load(LastMerged().empty() ? std::string("0") : LastMerged()) == 0) FillCombo();

  const int slotCount = std::clamp<int32_t>(source_.slotCount, 0, kMaxChannels);
  for (int i = 0; i < slotCount; ++i) {
    const ExportSource::Channel& c = source_.channels[static_cast<size_t>(i)];
    if (!c.present) continue;
    CheckBox[static_cast<size_t>(i)]->setText(QString::fromStdString(c.caption));
    CheckBox[static_cast<size_t>(i)]->show();
  }
  const int shrink = std::min(5, kMaxChannels - slotCount) * kSlotStep;
  GB_Channels->resize(GB_Channels->width(), GB_Channels->height() - shrink);
  Bevel1->resize(Bevel1->width(), Bevel1->height() - shrink);
  setFixedSize(kClientWidth, kClientHeight - shrink);
  RB_StandardClick();
  // The progress window has closed after its completion box: the dialog is done.
  session_.SetEnded([this](int32_t) { accept(); });
}

// An export still under way goes on stopping on the session's runner; its window goes with the
// dialog.
TFStartConversion::~TFStartConversion() = default;

void TFStartConversion::FillCombo() {
  CBExportFileName->clear();
  for (const std::string& item : history_) CBExportFileName->addItem(QString::fromStdString(item));
  if (!history_.empty()) {
    CBExportFileName->setCurrentIndex(0);
    CBExportFileName->setEditText(QString::fromStdString(history_.front()));
  }
}

QMessageBox::StandardButton TFStartConversion::Box(QMessageBox::Icon icon, const QString& text,
                                                   QMessageBox::StandardButtons buttons) {
  return platform::ShowMessage(this, icon, windowTitle(), text, buttons);
}

void TFStartConversion::RB_TextFileClick() {
  CB_Merging->setEnabled(true);
}
void TFStartConversion::RB_AudioFileClick() {
  CB_Merging->setEnabled(false);
}

void TFStartConversion::RB_StandardClick() {
  ViborBtn->setEnabled(false);
  CBExportFileName->setEnabled(false);
}

void TFStartConversion::RB_ManualClick() {
  ViborBtn->setEnabled(true);
  CBExportFileName->setEnabled(true);
}

void TFStartConversion::ViborBtnClick() {
  QFileDialog browser(this, QString::fromUtf8(kSelectExportCatalog), CBExportFileName->currentText());
  browser.setFileMode(QFileDialog::Directory);
  browser.setOption(QFileDialog::ShowDirsOnly, true);
  browser.setAcceptMode(QFileDialog::AcceptOpen);
  if (platform::RunModal(browser) == QDialog::Accepted && !browser.selectedFiles().isEmpty()) {
    const std::string folder = browser.selectedFiles().front().toStdString();
    if (historyService_->AddItem(folder) == 0) {
      FillCombo();
      CBExportFileName->setToolTip(CBExportFileName->currentText());
    }
  }
  CBExportFileName->setFocus();
}

bool TFStartConversion::OutputFolder(fs::path& folder, std::vector<fs::path>& made) {
  if (RB_Standard->isChecked()) {
    folder = source_.experimentFolder;
    return true;
  }
  const QString text = CBExportFileName->currentText().trimmed();
  if (text.isEmpty()) {
    Box(QMessageBox::Critical, QString::fromUtf8(kDirectoryNotSpecified));
    CBExportFileName->setFocus();
    return false;
  }
  folder = fs::path(text.toStdString());
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    if (Box(QMessageBox::Warning, QString::fromUtf8(kDirectoryExists), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes) {
      CBExportFileName->setFocus();
      return false;
    }
  } else if (!MakeFolders(folder, made)) {
    Box(QMessageBox::Critical, QString::fromUtf8(kErrorOpeningDataFile).arg(text));
    RemoveFolders(made);
    CBExportFileName->setFocus();
    return false;
  }
  CBExportFileName->setToolTip(text);
  return true;
}

void TFStartConversion::OKBtnClick() {
  if (session_.Running()) return;  // an export is under way already
  // 1. A reader of its own for every chosen channel that has a window.
  auto sources = std::make_shared<exporting::ExportReaders>();
  exporting::ExportReaders& readers = *sources;
  int filled = 0;
  const int slotCount = std::clamp<int32_t>(source_.slotCount, 0, kMaxChannels);
  for (int s = 0; s < slotCount; ++s) {
    const ExportSource::Channel& c = source_.channels[static_cast<size_t>(s)];
    if (!c.present || c.config == nullptr || !CheckBox[static_cast<size_t>(s)]->isChecked()) continue;
    const fs::path channelFolder = source_.experimentFolder / archive::AdapterFolderName(s + 1);
    if (readers.Open(s, channelFolder, source_.kuz, *c.config) != 0) {
      // A chosen channel that cannot be read is not left out silently.
      Box(QMessageBox::Critical,
          QString::fromUtf8(kErrorOpeningDataFile).arg(QString::fromStdString(channelFolder.string())));
      return;
    }
    ++filled;
  }
  if (filled == 0) {
    Box(QMessageBox::Warning, QString::fromUtf8(kNoFileCheked));
    return;
  }
  // A chosen channel that recorded nothing is left out and named: in the completion text, or,
  // when no chosen channel holds a sample, in a failure box (nothing is written).
  const std::vector<std::string> withoutSamples = exporting::SetAsideSlotsWithoutSamples(readers, slotCount);
  if (withoutSamples.size() == static_cast<size_t>(filled)) {
    Box(QMessageBox::Warning, BoxText(exporting::NothingToExportText(withoutSamples)));
    return;
  }

  // 3. The progress window, a child of the dialog; it goes unless the export starts.
  auto wait = std::make_unique<TFormWait>(
      this, readers.LargestRecordCount(), windowTitle(),
      BoxText(exporting::SuccessTextWithout(withoutSamples, exporting::kConvSuccess)),
      QString::fromUtf8(exporting::kConvInterrupt));

  // 4. The output folder.
  std::vector<fs::path> made;
  fs::path folder;
  if (!OutputFolder(folder, made)) return;

  const exporting::ExportContext context{source_.experiment, UserFormatSettings(), OutputIo()};
  auto exportJob = std::make_unique<exporting::ExportJob>(wait.get());
  exporting::ExportJob& job = *exportJob;
  bool merged = false;
  if (RB_AudioFile->isChecked()) {
    job.Add(std::make_unique<exporting::TConversionToPCM_Thread>(folder, RB_Standard->isChecked(), wait.get(),
                                                                 readers, slotCount, context));
  } else if (CB_Merging->isChecked()) {
    const fs::path path = folder / exporting::kCommonDataFileName;
    LastMerged() = path.string();
    job.Add(
        std::make_unique<exporting::TCommonConversionThread>(path, wait.get(), readers, slotCount, context));
    merged = true;
  } else {
    for (int s = 0; s < slotCount; ++s) {
      if (!readers.Has(s)) continue;
      const std::string name =
          RB_Standard->isChecked()
              ? archive::AdapterFolderName(s + 1)
              : exporting::TConversionToPCM_Thread::ChannelFolderName(s, readers.Config(s), false);
      const fs::path channelFolder = folder / name;
      if (!MakeFolders(channelFolder, made)) {
        Box(QMessageBox::Critical,
            QString::fromUtf8(kErrorOpeningDataFile)
                .arg(QString::fromStdString((channelFolder / exporting::kDataFileName).string())));
        RemoveFolders(made);
        return;
      }
      job.Add(std::make_unique<exporting::TChannelConversionThread>(channelFolder / exporting::kDataFileName,
                                                                    s, wait.get(), readers, context));
    }
  }

  // The handler returns at once. Every file is made on the session's runner before any thread
  // starts; a failure starts nothing and leaves nothing. The last thread's posted completion
  // closes the progress window (after its box), and the session's end accepts the dialog.
  const int channels = filled - static_cast<int>(withoutSamples.size());
  session_.Start(
      std::move(wait), std::move(exportJob), std::move(sources),
      [this, made, folder, merged, channels](int32_t rc, const std::string& message) {
        if (rc != 0) {
          Box(QMessageBox::Critical, BoxText(message));
          RemoveFolders(made);
          (RB_Manual->isChecked() ? static_cast<QWidget*>(CBExportFileName) : RB_Standard)->setFocus();
          return;
        }
        if (merged && RB_Manual->isChecked() && historyService_->AddItem(folder.string()) == 0) FillCombo();
        DbgPrintf(1, "TFStartConversion::OKBtnClick", "Экспорт: каналов %d, каталог %s", channels,
                  folder.string().c_str());
      });
}

}  // namespace review
