// TFConvert, the window of Tamsin: the archive browser, "Слияние текстовых файлов в один" and
// the conversion of the selected experiment to one "Data.txt" per recorded channel (in its
// "Adapter<n>" folder) or one "CommonData.txt" (in the experiment folder), written by the shared
// export threads under the modal progress window of the window's export session
// (export/ui/export_session.h): the click returns while they run, and the window learns of the
// end from the session. A double click on an experiment converts it and closes the program once
// the conversion has ended.
//
// Each conversion has a context of its own (tamsin/conversion.h): the experiment's files are read
// and its readers opened on the window's request runner ("tamsin-read"), never on the GUI thread,
// and the readers are released when the conversion ends on any path, so the same experiment
// converts again in the same run. The settings are written on the registry's writer thread.
// Settings: Software\Kadren\Transducer\Converter (Merging, ExperimentDateSel, FilterCheckedSel);
// SourcePath and Config\Global ARXDIR are only read.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/archive_file_io.h"
#include "export/ui/export_session.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"

class QCheckBox;
class QFrame;
class QPushButton;
class TRArchiveService;

namespace tamsin {

struct ConversionContext;

inline constexpr char kConvertCaption[] = "Преобразование данных из внутреннего формата в TXT";
inline constexpr char kConverterKey[] = "Software\\Kadren\\Transducer\\Converter";

class TFConvert : public QWidget {
  Q_OBJECT

 public:
  explicit TFConvert(platform::RegistryHive& hive = platform::RegistryHive::CurrentUser(),
                     QWidget* parent = nullptr);
  ~TFConvert() override;

  void ReadSettings();
  void WriteSettings();
  // Archive root empty or no folder: Documents + "/Transducer/Archive", made when missing; on the
  // browser's runner, then the archive is listed.
  void CheckArchiveFolder();
  void FormShow();
  void BConversionClick();
  void RArchiveService1ListView1DblClick();

  const std::string& ArchiveRoot() const { return archiveRoot_; }
  const std::string& SourcePath() const { return sourcePath_; }
  // The largest result code of the last conversion (0 done, 2 interrupted, 3 failed) once it has
  // ended; -1 when it did not start (or has not ended yet).
  int32_t LastResult() const { return lastResult_; }
  // A conversion runs (from the click until its completion box has been answered): the
  // experiment is being opened, or its threads run.
  bool Converting() const { return opening_ || session_.Running(); }
  TExportSession& Session() { return session_; }
  // The output files' operations (tests: failing or held writes); null: the real files.
  void SetFileIo(archive::ArchiveFileIo* io) { io_ = io; }
  // The experiment's files read through io (tests: held reads); null: the real files.
  // Also the archive browser's files (its catalog and history): set before the window is shown.
  void SetArchiveFileIo(archive::ArchiveFileIo* io);

  TRArchiveService* RArchiveService1 = nullptr;
  QFrame* Panel1 = nullptr;
  QPushButton* BConversion = nullptr;
  QPushButton* BExit = nullptr;
  QCheckBox* CBMerging = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  void Box(const std::string& text);
  // The experiment has been opened on the runner: boxes, or the conversion's start (GUI thread).
  void ExperimentOpened(std::shared_ptr<ConversionContext> ctx, int32_t rc, std::string message, bool merge);
  // Makes the threads of the opened experiment and hands them to the session.
  void StartConversion(std::shared_ptr<ConversionContext> ctx, bool merge);

  platform::RegistryHive& hive_;
  std::string sourcePath_;
  std::string archiveRoot_;
  double dateFilter_ = 0;
  bool fullList_ = false;
  bool shown_ = false;
  int32_t lastResult_ = -1;
  bool closeWhenConverted_ = false;  // a double click: the program ends with the conversion
  bool opening_ = false;             // the experiment is being opened on the runner
  archive::ArchiveFileIo* io_ = nullptr;
  archive::ArchiveFileIo* archiveIo_ = nullptr;
  TExportSession session_{this};  // it goes before the window's children, the progress window with it
  // The experiment's opening and the way back of the settings' write; goes first with the window.
  std::unique_ptr<platform::TRequestRunner> files_ =
      std::make_unique<platform::TRequestRunner>(this, "tamsin-read");
};

// The program's folder, or its parent when the folder is named "SYSTEM".
std::string DefaultSourcePath();

}  // namespace tamsin
