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
#include <optional>
#include <system_error>
#include <utility>

#include "archive/list_file.h"
#include "archive/ui/archive_globals.h"
#include "export/conversions.h"
#include "export/empty_channels.h"
#include "export/export_readers.h"
#include "export/export_thread.h"
#include "export/wait_listener.h"
#include "foundation/dbg_print.h"
#include "foundation/dropdown_service.h"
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

archive::ArchiveFileIo& IoOr(archive::ArchiveFileIo* io) {
  return io != nullptr ? *io : archive::PosixArchiveFileIo();
}

// Makes folder with its missing parents through io; the ones made are added to `made`, outermost
// first. 0 or the system error code.
int MakeFoldersNoting(archive::ArchiveFileIo& io, const fs::path& folder, std::vector<fs::path>& made) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const int rc = io.MakeFolder(it->string());
    if (rc != 0 && rc != -EEXIST) return -rc;
    if (rc == 0) made.push_back(*it);
  }
  return fs::is_directory(folder, ec) ? 0 : ENOTDIR;
}

}  // namespace

// OK's choice, copied off the window: the chosen channels with their records, the folder.
struct TFStartConversion::Chosen {
  struct Slot {
    int slot = 0;
    fs::path channelFolder;
    ChannelConfig config;
  };
  std::vector<Slot> picked;
  int32_t kuz = 1;
  int slotCount = 0;
  archive::ArchiveFileIo* io = nullptr;
  bool manual = false;
  bool audio = false;
  bool merged = false;
  fs::path folder;  // the user's, or the experiment's
};

// The readers of the chosen channels and what the runner found.
struct TFStartConversion::Opened {
  std::shared_ptr<exporting::ExportReaders> readers = std::make_shared<exporting::ExportReaders>();
  std::string unreadable;  // the channel folder that could not be opened
  std::vector<std::string> withoutSamples;
  bool folderExists = false;  // the user's folder is there already
};

// The output folders made (outermost first), or the one that could not be.
struct TFStartConversion::Folders {
  int rc = 0;
  QString failed;  // the file or folder the box names
  std::vector<fs::path> made;
};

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

  // The folder history, with the last merged file of this run as its default text ("0" tells the
  // service not to add an empty entry when nothing was merged yet), read on the runner.
  SetChecking(true);
  files_.Run(
      [defaultText = LastMerged().empty() ? std::string("0") : LastMerged()](
          const platform::RequestToken&) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> history;
        if (TDropdownService(ExportHistoryFile(), history, archive::ListFileAccess(IoOr(OutputIo())))
                .Load(defaultText) != 0)
          return std::nullopt;
        return history;
      },
      [this](std::optional<std::vector<std::string>> history) {
        if (history) {
          // A folder typed meanwhile stays in the box.
          const QString typed = CBExportFileName->currentText();
          history_ = std::move(*history);
          FillCombo();
          if (!typed.isEmpty()) CBExportFileName->setEditText(typed);
        }
        SetChecking(false);
      });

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
    AddToHistory(browser.selectedFiles().front().toStdString());
    CBExportFileName->setToolTip(CBExportFileName->currentText());
  }
  CBExportFileName->setFocus();
}

void TFStartConversion::AddToHistory(const std::string& folder) {
  TDropdownService::PutOnTop(history_, folder);
  FillCombo();
  // The file as it stands then, written even when the dialog has gone.
  files_.Retire([folder] {
    std::vector<std::string> history;
    TDropdownService service(ExportHistoryFile(), history, archive::ListFileAccess(IoOr(OutputIo())));
    service.Load("0");
    if (service.AddItem(folder) != 0)
      DbgPrintf(1, "TFStartConversion", "Не удалось записать %s", ExportHistoryFile().c_str());
  });
}

void TFStartConversion::RemoveMade(const std::vector<fs::path>& made) {
  if (made.empty()) return;
  // Innermost first, each only when empty; also after the dialog has gone.
  SetChecking(true);
  files_.Retire(
      [made](const platform::RequestToken&) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) IoOr(OutputIo()).RemoveFolder(it->string());
      },
      [this] { SetChecking(false); });
}

void TFStartConversion::SetChecking(bool on) {
  checking_ += on ? 1 : -1;
  OKBtn->setEnabled(checking_ == 0);
  if (checking_ > 0)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void TFStartConversion::OKBtnClick() {
  if (session_.Running() || Checking()) return;  // an export is under way already
  // 1. The chosen channels that have a window, their records copied.
  auto chosen = std::make_shared<Chosen>();
  chosen->kuz = source_.kuz;
  chosen->io = source_.io;
  chosen->slotCount = std::clamp<int32_t>(source_.slotCount, 0, kMaxChannels);
  for (int s = 0; s < chosen->slotCount; ++s) {
    const ExportSource::Channel& c = source_.channels[static_cast<size_t>(s)];
    if (!c.present || c.config == nullptr || !CheckBox[static_cast<size_t>(s)]->isChecked()) continue;
    Chosen::Slot slot;
    slot.slot = s;
    slot.channelFolder = source_.experimentFolder / archive::AdapterFolderName(s + 1);
    exporting::CopyChannelConfig(*c.config, slot.config);
    chosen->picked.push_back(std::move(slot));
  }
  if (chosen->picked.empty()) {
    Box(QMessageBox::Warning, QString::fromUtf8(kNoFileCheked));
    return;
  }
  chosen->manual = RB_Manual->isChecked();
  chosen->audio = RB_AudioFile->isChecked();
  chosen->merged = !chosen->audio && CB_Merging->isChecked();
  if (chosen->manual) {
    const QString text = CBExportFileName->currentText().trimmed();
    if (text.isEmpty()) {
      Box(QMessageBox::Critical, QString::fromUtf8(kDirectoryNotSpecified));
      CBExportFileName->setFocus();
      return;
    }
    chosen->folder = fs::path(text.toStdString());
  } else {
    chosen->folder = source_.experimentFolder;
  }
  // 2. On the runner: a reader of its own for every chosen channel, and the user's folder looked for.
  SetChecking(true);
  files_.Run(
      [chosen](const platform::RequestToken&) {
        Opened opened;
        for (const Chosen::Slot& slot : chosen->picked)
          if (opened.readers->Open(slot.slot, slot.channelFolder, chosen->kuz, slot.config, chosen->io) !=
              0) {
            opened.unreadable = slot.channelFolder.string();
            return opened;
          }
        opened.withoutSamples = exporting::SetAsideSlotsWithoutSamples(*opened.readers, chosen->slotCount);
        std::error_code ec;
        opened.folderExists = chosen->manual && fs::exists(chosen->folder, ec);
        return opened;
      },
      [this, chosen](Opened opened) {
        SetChecking(false);
        ReadersOpened(chosen, std::move(opened));
      });
}

void TFStartConversion::ReadersOpened(std::shared_ptr<Chosen> chosen, Opened opened) {
  // Readers not handed to an export are closed on the runner.
  const auto release = [this, &opened] { files_.Retire([readers = std::move(opened.readers)] {}); };
  if (!opened.unreadable.empty()) {
    // A chosen channel that cannot be read is not left out silently.
    release();
    Box(QMessageBox::Critical,
        QString::fromUtf8(kErrorOpeningDataFile).arg(QString::fromStdString(opened.unreadable)));
    return;
  }
  // A chosen channel that recorded nothing is left out and named: in the completion text, or,
  // when no chosen channel holds a sample, in a failure box (nothing is written).
  if (opened.withoutSamples.size() == chosen->picked.size()) {
    release();
    Box(QMessageBox::Warning, BoxText(exporting::NothingToExportText(opened.withoutSamples)));
    return;
  }
  if (chosen->manual && opened.folderExists &&
      Box(QMessageBox::Warning, QString::fromUtf8(kDirectoryExists), QMessageBox::Yes | QMessageBox::No) !=
          QMessageBox::Yes) {
    release();
    CBExportFileName->setFocus();
    return;
  }
  // 3. The folders to make (each named in the box when it cannot be): the user's folder, and a
  // folder per channel of a text export that is not merged.
  std::vector<std::pair<fs::path, QString>> wanted;
  if (chosen->manual && !opened.folderExists)
    wanted.push_back({chosen->folder, QString::fromStdString(chosen->folder.string())});
  if (!chosen->audio && !chosen->merged)
    for (int s = 0; s < chosen->slotCount; ++s) {
      if (!opened.readers->Has(s)) continue;
      const std::string name = chosen->manual ? exporting::TConversionToPCM_Thread::ChannelFolderName(
                                                    s, opened.readers->Config(s), false)
                                              : archive::AdapterFolderName(s + 1);
      const fs::path channelFolder = chosen->folder / name;
      wanted.push_back(
          {channelFolder, QString::fromStdString((channelFolder / exporting::kDataFileName).string())});
    }
  SetChecking(true);
  auto shared = std::make_shared<Opened>(std::move(opened));
  files_.Run(
      [wanted](const platform::RequestToken&) {
        Folders folders;
        for (const auto& [folder, named] : wanted)
          if (const int rc = MakeFoldersNoting(IoOr(OutputIo()), folder, folders.made); rc != 0) {
            folders.rc = rc;
            folders.failed = named;
            break;
          }
        return folders;
      },
      [this, chosen, shared](Folders folders) {
        SetChecking(false);
        FoldersMade(chosen, shared, std::move(folders));
      });
}

void TFStartConversion::FoldersMade(std::shared_ptr<Chosen> chosen, std::shared_ptr<Opened> opened,
                                    Folders folders) {
  if (folders.rc != 0) {
    files_.Retire([readers = std::move(opened->readers)] {});
    Box(QMessageBox::Critical, QString::fromUtf8(kErrorOpeningDataFile).arg(folders.failed));
    RemoveMade(folders.made);
    if (chosen->manual) CBExportFileName->setFocus();
    return;
  }
  if (chosen->manual) CBExportFileName->setToolTip(QString::fromStdString(chosen->folder.string()));
  exporting::ExportReaders& readers = *opened->readers;
  // 4. The progress window, a child of the dialog; it goes unless the export starts.
  auto wait = std::make_unique<TFormWait>(
      this, readers.LargestRecordCount(), windowTitle(),
      BoxText(exporting::SuccessTextWithout(opened->withoutSamples, exporting::kConvSuccess)),
      QString::fromUtf8(exporting::kConvInterrupt));

  const fs::path& folder = chosen->folder;
  const exporting::ExportContext context{source_.experiment, UserFormatSettings(), OutputIo()};
  auto exportJob = std::make_unique<exporting::ExportJob>(wait.get());
  exporting::ExportJob& job = *exportJob;
  if (chosen->audio) {
    job.Add(std::make_unique<exporting::TConversionToPCM_Thread>(folder, !chosen->manual, wait.get(), readers,
                                                                 chosen->slotCount, context));
  } else if (chosen->merged) {
    const fs::path path = folder / exporting::kCommonDataFileName;
    LastMerged() = path.string();
    job.Add(std::make_unique<exporting::TCommonConversionThread>(path, wait.get(), readers, chosen->slotCount,
                                                                 context));
  } else {
    for (int s = 0; s < chosen->slotCount; ++s) {
      if (!readers.Has(s)) continue;
      const std::string name =
          chosen->manual ? exporting::TConversionToPCM_Thread::ChannelFolderName(s, readers.Config(s), false)
                         : archive::AdapterFolderName(s + 1);
      job.Add(std::make_unique<exporting::TChannelConversionThread>(folder / name / exporting::kDataFileName,
                                                                    s, wait.get(), readers, context));
    }
  }

  // The handler returns at once. Every file is made on the session's runner before any thread
  // starts; a failure starts nothing and leaves nothing. The last thread's posted completion
  // closes the progress window (after its box), and the session's end accepts the dialog.
  const int channels = static_cast<int>(chosen->picked.size() - opened->withoutSamples.size());
  session_.Start(std::move(wait), std::move(exportJob), std::move(opened->readers),
                 [this, made = std::move(folders.made), folder, chosen, channels](
                     int32_t rc, const std::string& message) {
                   if (rc != 0) {
                     Box(QMessageBox::Critical, BoxText(message));
                     RemoveMade(made);
                     (chosen->manual ? static_cast<QWidget*>(CBExportFileName) : RB_Standard)->setFocus();
                     return;
                   }
                   if (chosen->merged && chosen->manual) AddToHistory(folder.string());
                   DbgPrintf(1, "TFStartConversion::OKBtnClick", "Экспорт: каналов %d, каталог %s", channels,
                             folder.string().c_str());
                 });
}

}  // namespace review
