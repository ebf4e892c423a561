// TFConvert, the window of Tamsin: the archive browser, "Слияние текстовых файлов в один" and
// the conversion of the selected experiment to one "Data.txt" per recorded channel (in its
// "Adapter<n>" folder) or one "CommonData.txt" (in the experiment folder), written by the shared
// export threads under the modal progress window. A double click on an experiment converts it
// and then closes the program.
//
// Each conversion has a context of its own (tamsin/conversion.h): its readers are released when
// the conversion ends on any path, so the same experiment converts again in the same run.
// Settings: Software\Kadren\Transducer\Converter (Merging, ExperimentDateSel, FilterCheckedSel);
// SourcePath and Config\Global ARXDIR are only read.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "archive/archive_file_io.h"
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
  // Archive root empty or no folder: Documents + "/Transducer/Archive", made when missing.
  void CheckArchiveFolder();
  // The experiment's folder below the archive root; false (and its box) when it is missing.
  bool CheckExperimentFolder(ConversionContext& ctx);
  void FormShow();
  void BConversionClick();
  void RArchiveService1ListView1DblClick();

  const std::string& ArchiveRoot() const { return archiveRoot_; }
  const std::string& SourcePath() const { return sourcePath_; }
  // The largest result code of the last conversion (0 done, 2 interrupted, 3 failed); -1 when it
  // did not start.
  int32_t LastResult() const { return lastResult_; }
  // The output files' operations (tests: failing or held writes); null: the real files.
  void SetFileIo(archive::ArchiveFileIo* io) { io_ = io; }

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

  platform::RegistryHive& hive_;
  std::string sourcePath_;
  std::string archiveRoot_;
  double dateFilter_ = 0;
  bool fullList_ = false;
  bool shown_ = false;
  int32_t lastResult_ = -1;
  archive::ArchiveFileIo* io_ = nullptr;
};

// The program's folder, or its parent when the folder is named "SYSTEM".
std::string DefaultSourcePath();

}  // namespace tamsin
