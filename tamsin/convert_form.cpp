#include "tamsin/convert_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "archive/date_time.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "channels/recording/config_store.h"
#include "export/conversions.h"
#include "export/empty_channels.h"
#include "export/ui/form_wait.h"
#include "foundation/numbers.h"
#include "platform/paths.h"
#include "platform/qt/message_box.h"
#include "platform/qt/screen_fit.h"
#include "tamsin/conversion.h"

namespace tamsin {

namespace {

QString U(const std::string& text) {
  return QString::fromStdString(text);
}

QString CannotOpenKeyBoxText() {
  return QString::fromUtf8(kCannotOpenKeyText.data(), static_cast<qsizetype>(kCannotOpenKeyText.size()));
}

double Now() {
  const QDateTime now = QDateTime::currentDateTime();
  double date = 0, time = 0;
  archive::TryEncodeDate(now.date().year(), now.date().month(), now.date().day(), date);
  archive::TryEncodeTime(now.time().hour(), now.time().minute(), now.time().second(), now.time().msec(),
                         time);
  return date + time;
}

}  // namespace

std::string DefaultSourcePath() {
  std::filesystem::path folder = platform::ProgramFolder();
  if (folder.filename() == "SYSTEM") folder = folder.parent_path();
  return folder.string();
}

TFConvert::TFConvert(platform::RegistryHive& hive, QWidget* parent) : QWidget(parent), hive_(hive) {
  setObjectName("FConvert");
  setWindowTitle(QString::fromUtf8(kConvertCaption));
  QFont f("Tahoma");
  f.setPixelSize(11);
  setFont(f);
  resize(688, 502);

  RArchiveService1 = new TRArchiveService(this);
  RArchiveService1->setObjectName("RArchiveService1");
  RArchiveService1->setMinimumWidth(std::max(450, RArchiveService1->minimumWidth()));
  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(61);
  Panel1->setStyleSheet("QFrame#Panel1 { background: #c0dcc0; }");  // money green
  CBMerging = new QCheckBox(QString::fromUtf8("Слияние текстовых файлов в один"), Panel1);
  CBMerging->setObjectName("CBMerging");
  BConversion = new QPushButton(QString::fromUtf8("Преобразование в\nтекстовый формат"), Panel1);
  BConversion->setObjectName("BConversion");
  BConversion->setMinimumSize(117, 42);
  BExit = new QPushButton(QString::fromUtf8("Выход"), Panel1);
  BExit->setObjectName("BExit");
  BExit->setMinimumSize(117, 42);
  // Each control as wide as its text: the check box, then the conversion, then the exit in the
  // middle of the room that is left.
  auto* row = new QHBoxLayout(Panel1);
  row->setContentsMargins(8, 0, 8, 0);
  row->addWidget(CBMerging);
  row->addSpacing(15);
  row->addWidget(BConversion);
  row->addStretch(1);
  row->addWidget(BExit);
  row->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(RArchiveService1, 1);
  layout->addWidget(Panel1);

  connect(BConversion, &QPushButton::clicked, this, &TFConvert::BConversionClick);
  connect(BExit, &QPushButton::clicked, this, &QWidget::close);
  connect(RArchiveService1, &TRArchiveService::ListDoubleClicked, this,
          &TFConvert::RArchiveService1ListView1DblClick);

  dateFilter_ = Now();
  ReadSettings();
  session_.SetEnded([this](int32_t largest) {
    lastResult_ = largest;
    if (closeWhenConverted_) close();
  });
}

TFConvert::~TFConvert() {
  // Nothing more reaches the window; an opening under way ends on the runner, joined at the end.
  files_.reset();
}

void TFConvert::Box(const std::string& text) {
  platform::ShowMessage(this, QMessageBox::Critical, windowTitle(), U(text));
}

void TFConvert::ReadSettings() {
  sourcePath_ = DefaultSourcePath();
  platform::TRegistry reg(hive_);
  if (reg.KeyExists(kTransducerKey) && reg.OpenKeyReadOnly(kTransducerKey)) {
    reg.ReadString("SourcePath", sourcePath_);
    reg.CloseKey();
  }
  bool globalFailed = false;
  if (reg.OpenKeyReadOnly(kGlobalKey)) {
    reg.ReadString("ARXDIR", archiveRoot_);
    reg.CloseKey();
  } else if (reg.status() == platform::RegStatus::CannotOpen) {
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), CannotOpenKeyBoxText());
    globalFailed = true;
  }
  if (globalFailed) return;
  dateFilter_ = Now();
  fullList_ = false;
  CBMerging->setChecked(false);
  if (reg.KeyExists(kConverterKey) && reg.OpenKey(kConverterKey, false)) {
    bool flag = false;
    if (reg.ReadBool("Merging", flag)) CBMerging->setChecked(flag);
    std::string date;
    if (reg.ReadString("ExperimentDateSel", date))
      if (const auto d = DateWithDotsToDateTime(date)) dateFilter_ = *d;
    if (reg.ReadBool("FilterCheckedSel", flag)) fullList_ = flag;
    reg.CloseKey();
  }
}

void TFConvert::SetArchiveFileIo(archive::ArchiveFileIo* io) {
  archiveIo_ = io;
  RArchiveService1->SetArchiveFileIo(io);
}

void TFConvert::CheckArchiveFolder() {
  // On the browser's runner (the disk never held on the GUI thread), then the archive is listed.
  RArchiveService1->RunBusy(
      [configured = archiveRoot_, io = archiveIo_](const platform::RequestToken&) {
        return archive::CheckArchiveRoot(io != nullptr ? *io : archive::PosixArchiveFileIo(), configured,
                                         platform::DocumentsFolder() / "Transducer" / "Archive");
      },
      [this](archive::ArchiveRootCheck check) {
        archiveRoot_ = check.root;
        SetCurrentArchiveFolder(archiveRoot_);
        if (RArchiveService1->Initialize(archiveRoot_) != 0) return;
        // The picker's columns (CreateColumns runs when the widths are asked for).
        int columns = 0;
        RArchiveService1->ShowExperiments(dateFilter_, fullList_, &columns);
        RArchiveService1->setMinimumWidth(std::max(RArchiveService1->minimumWidth(), columns + 30));
      });
}

void TFConvert::WriteSettings() {
  dateFilter_ = RArchiveService1->PickerDate();
  fullList_ = RArchiveService1->FullList();
  platform::RegistryWrites writes(kConverterKey);
  writes.WriteBool("Merging", CBMerging->isChecked())
      .WriteString("ExperimentDateSel", DateTimeToDateWithDots(dateFilter_))
      .WriteBool("FilterCheckedSel", fullList_);
  // One transaction on the registry's writer thread; a failure is told while the window is there.
  writes.Queue(hive_, [back = files_->Token(), this](platform::RegStatus st) {
    if (st != platform::RegStatus::Ok)
      back.Post([this] {
        platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), CannotOpenKeyBoxText());
      });
  });
}

void TFConvert::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    platform::CentreOnScreen(this);
    FormShow();
  }
  QWidget::showEvent(event);
}

void TFConvert::FormShow() {
  SetCurrentArchiveFolder(archiveRoot_);
  CheckArchiveFolder();
}

void TFConvert::closeEvent(QCloseEvent* event) {
  // A conversion still being opened never starts; one running is cut off (asked to stop, joined
  // on the session's runner).
  files_->Cancel();
  opening_ = false;
  session_.Release();
  WriteSettings();
  event->accept();
}

void TFConvert::RArchiveService1ListView1DblClick() {
  if (Converting()) return;
  BConversionClick();
  // The program ends after a double-click conversion: at once when none started.
  if (Converting())
    closeWhenConverted_ = true;
  else
    close();
}

void TFConvert::BConversionClick() {
  if (Converting()) return;  // one conversion at a time
  lastResult_ = -1;
  const bool merge = CBMerging->isChecked();
  QTreeWidgetItem* item = RArchiveService1->ListView1->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  archiveRoot_ = RArchiveService1->GetArchiveCatalogName();
  auto ctx = std::make_shared<ConversionContext>();
  if (!RArchiveService1->GetExperimentInfo(item, ctx->Experiment)) return;
  ctx->Io = archiveIo_;
  // The experiment's folder, GlobalParametrs, the channel records and the readers, on the runner.
  struct Opened {
    int32_t rc = 0;  // 0, 1 (message), or -1: the folder is missing
    std::string message;
  };
  opening_ = true;
  files_->Run(
      [ctx, root = archiveRoot_](const platform::RequestToken&) {
        Opened o;
        ctx->ExperimentFolder = archive::ResolveArchivePath(root, archive::GetRelativePath(ctx->Experiment));
        std::error_code ec;
        if (!std::filesystem::is_directory(ctx->ExperimentFolder, ec)) {
          o.rc = -1;
          return o;
        }
        o.rc = OpenExperiment(*ctx, o.message);
        return o;
      },
      [this, ctx, merge](Opened o) {
        opening_ = false;
        ExperimentOpened(ctx, o.rc, std::move(o.message), merge);
      });
}

void TFConvert::ExperimentOpened(std::shared_ptr<ConversionContext> ctx, int32_t rc, std::string message,
                                 bool merge) {
  if (rc < 0) {
    Box(kNotExistCatalog);
  } else if (rc != 0) {
    Box(message);
  } else if (ctx->ChannelsTakingPart == 0) {
    // No recorded channel, or none with a sample (those are named).
    Box(ctx->WithoutSamples.empty() ? std::string(exporting::kNoDataText)
                                    : exporting::NothingToExportText(ctx->WithoutSamples));
  } else {
    StartConversion(std::move(ctx), merge);
  }
  // A double click ends the program with its conversion, also one that never started.
  if (closeWhenConverted_ && !Converting()) close();
}

void TFConvert::StartConversion(std::shared_ptr<ConversionContext> ctx, bool merge) {
  auto wait = std::make_unique<TFormWait>(
      this, ctx->LargestRecordCount, windowTitle(),
      U(exporting::SuccessTextWithout(ctx->WithoutSamples, exporting::kConvSuccess)),
      QString::fromUtf8(exporting::kConvInterrupt));
  wait->SetBoxPresenter([](QWidget* parent, const QString& title, const QString& text) {
    platform::ShowMessage(parent, QMessageBox::Information, title, text);
  });
  const exporting::ExportContext exportContext{ctx->Experiment, UserFormatSettings(), io_};
  auto job = std::make_unique<exporting::ExportJob>(wait.get());
  if (merge) {
    auto thread = std::make_unique<exporting::TCommonConversionThread>(
        ctx->ExperimentFolder / exporting::kCommonDataFileName, wait.get(), ctx->Readers, ctx->SlotCount,
        exportContext);
    thread->SetOptions({&ctx->Readers, true, true});
    job->Add(std::move(thread));
  } else {
    for (int s = 0; s < ctx->SlotCount; ++s) {
      if (!ctx->Readers.Has(s)) continue;
      auto thread = std::make_unique<exporting::TChannelConversionThread>(
          ChannelFolder(ctx->ExperimentFolder, s) / exporting::kDataFileName, s, wait.get(), ctx->Readers,
          exportContext);
      // Every channel's thread moves the bar by its own rows.
      thread->SetOptions({&ctx->Readers, true, true});
      job->Add(std::move(thread));
    }
  }
  // The handler returns at once: the files are made and the threads run behind it, and the
  // session's end gives the result.
  session_.Start(std::move(wait), std::move(job), std::move(ctx),
                 [this](int32_t rc, const std::string& message) {
                   if (rc == 0) return;
                   Box(message);  // nothing started; what the attempt made is gone
                   if (closeWhenConverted_) close();
                 });
}

}  // namespace tamsin
