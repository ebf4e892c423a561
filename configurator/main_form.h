// The configurator's window, TMainForm "Конфигуратор": the number of decoders (1..8), one collapsible
// panel "Декодер<n>" per decoder holding its row (TRDecoderFrame) in a scroll area, the general
// settings (TFormGlobal), OK "ОК" (check every row, store them, write the whole store) and "Отказ".
// The window runs on the GUI thread; its reads and writes of the store and of configuration files
// run on its runner and their results come back posted. The configuration is read after the window
// exists (a call the window queues to itself queues the read); until it is back the window's
// controls are disabled, so OK cannot write defaults over the stored configuration. The window's
// height follows its panels (each change queues one fit of the height), never below the screen's
// available area.
//
// The records edited are the ones handed in (the process-wide ones in the program); rows above the
// decoder count keep their records in memory and are written unchanged.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/dialogs/form_global.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/config_store.h"
#include "configurator/config_io.h"
#include "platform/language_override.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"

class QAction;
class QActionGroup;
class QComboBox;
class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace configurator {

class TCategoryPanel;
class TRDecoderFrame;

inline constexpr const char* kProgramName = "Конфигуратор";
inline constexpr const char* kErrorInParametrs = "Неправильно указаны параметры адаптера";
inline constexpr const char* kErrorHelp = "Ошибка при вызове Help";
inline constexpr const char* kExtensions2 = "Конфигурации Transducer (*.ctr)";
inline constexpr const char* kExtensions = "Конфигурации Transducer (*.ctr);;все файлы (*)";
inline constexpr const char* kSmenaLanguage2 = "Выбор языка";
inline constexpr const char* kSmenaLanguage1 =
    "Вами было запрошено изменение языка.\nЭто изменение вступит в силу после перезапуска программы";

// The file dialogs of the import and the export. A test installs a handler instead of the real
// dialogs: it gets what would have been shown and returns the chosen path (empty: cancelled).
struct FileDialogRequest {
  bool save = false;  // the export's save dialog (asks before overwriting); else the open dialog
  QString title;
  QString filter;
  QString defaultSuffix;  // without the dot
};
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;
// Installs a handler (empty: the real dialogs); returns the previous one.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// What the reads of a start give: the configuration as the store holds it with the file named on
// the command line read over it, the window's placement, the language choice, and the warnings the
// reads asked for (shown once the result is back, in their order). An import fills the
// configuration only.
struct ConfigurationRead {
  GlobalSettings globals;
  ChannelTable channels{};
  int decodersNumber = 1;
  bool globalUnreadable = false;
  ConfigView view;
  platform::LanguageChoice language;
  std::vector<std::string> warnings;
};

// The reads of a start over read (the records as they were, copied): the editor's defaults, the
// store, then the file when one is named, Config\Vid and the language value of programPath. Any
// thread; it owns all it reads (hive is a handle on the window's store).
ConfigurationRead ReadStartConfiguration(platform::RegistryHive hive, ConfigurationRead read,
                                         const std::optional<std::string>& file,
                                         const std::string& programPath);

class TMainForm : public QMainWindow, private IConfigStoreUi {
  Q_OBJECT

 public:
  // arguments: the command-line arguments after the program name.
  TMainForm(QStringList arguments = {}, platform::RegistryHive& hive = platform::RegistryHive::CurrentUser(),
            GlobalSettings& globals = GlobalSettingsRecord(), ChannelTable& channels = ChannelConfigTable(),
            std::array<DecoderParams, kMaxChannels>& params = DecoderParamsTable());
  ~TMainForm() override;

  void BuildDecoderPanels();
  void AddDecoderPanel(int n);
  void AddDecoderFrame(TCategoryPanel* panel, int n);
  void RemoveDecoderPanel(int n);

  void CBDecodersNumberClick(int index);
  void ASoxrExecute();
  void AVixExecute();
  void BGlobalParametersClick();
  void HelpContentsExecute();
  // Export and import of configuration files.
  void ASoxrRegExecute();
  void AReadRegExecute();
  // The language menu: the clicked item is checked, a box tells when it takes effect, then the
  // choice is written for every program of the suite.
  void MIRussianClick();
  void MIEnglishClick();
  void SetSuiteLanguage();

  int DecodersNumber() const { return decodersNumber_; }
  TRDecoderFrame* DecoderFrame(int n) const { return decoderFrames_[size_t(n)]; }
  TCategoryPanel* DecoderPanel(int n) const { return decoderPanels_[size_t(n)]; }
  TFormGlobal* FormGlobal() const { return formGlobal_; }
  int PanelHeaderHeight() const { return panelHeaderHeight_; }
  const QString& HelpFileName() const { return helpFileName_; }
  // The folder the help file is looked for in (the program's folder unless set).
  void SetHelpFolder(const QString& folder) { helpFolder_ = folder; }
  // The program's own path (QCoreApplication::applicationFilePath() unless set); the suite's
  // paths are those of its folder. Set it before the window loads its configuration.
  void SetProgramPath(const QString& path);
  const QString& ProgramPath() const { return programPath_; }
  const QStringList& SuiteProgramPaths() const { return suiteProgramPaths_; }
  // The English name of the system's language (SystemLanguageName() unless set).
  void SetSystemLanguage(const QString& name) { systemLanguage_ = name; }
  const QString& ConfigFileName() const { return configFileName_; }
  // The configuration is being read (from the window's making until the start's read is back, and
  // during an import): the controls are disabled and OK writes nothing.
  bool Reading() const { return reading_; }
  // Nothing queued on the window's runner nor running there (its result may still be posted).
  bool RunnerIdle() const { return settingsBack_.Idle(); }

  QWidget* TopPanel = nullptr;
  QComboBox* CBDecodersNumber = nullptr;
  QPushButton* BGlobalParameters = nullptr;
  QScrollArea* PanelGroup = nullptr;
  QWidget* PBottomPanel = nullptr;
  QPushButton* Soxr = nullptr;
  QPushButton* Vix = nullptr;
  QAction* AReadReg = nullptr;
  QAction* ASoxrReg = nullptr;
  // "Сохранить в реестре и выйти": disabled, as OK is, while the store's write is under way.
  QAction* ASoxr = nullptr;
  QMenu* MILanguage = nullptr;
  QAction* MIRussian = nullptr;
  QAction* MIEnglish = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void LOAD_CONFIGURATION_Processor();
  // The start's read back (GUI thread): its warnings shown, then the records, the placement, the
  // panels and the language applied.
  void ConfigurationBack(ConfigurationRead read);
  // The read state: the controls that edit or write the configuration disabled, a busy cursor.
  void SetReading(bool reading);
  void UpdateSaveActions();
  // A copy of the records for a job (held by a shared pointer: jobs are copied), and the records
  // of a job's result taken over.
  std::shared_ptr<ConfigurationRead> Records() const;
  void TakeRecords(ConfigurationRead& read);
  void ADJUST_HEIGHT_Processor();
  // Widens the window (never narrows it) to the widest decoder row, within the screen's work area.
  void FitWidthToRows();
  // Every shown row stores its controls into its record, as OK does.
  void StoreRows();
  bool VerifyRows();
  void ApplyViewSettings(const ConfigView& view);
  void ApplyLanguage(const platform::LanguageChoice& choice);
  void SaveViewSettings();
  void PostAdjustHeight();
  // OK's write queued and not yet told: OK and its menu item are disabled.
  void SetSavePending(bool pending);
  // OK's write told (GUI thread): the window closes, or the warning is shown.
  void SaveDone(bool ok);
  // IConfigStoreUi: boxes titled with the window's caption.
  void Warning(std::string_view text) override;
  bool Confirm(std::string_view text) override;

  QStringList arguments_;
  platform::RegistryHive& hive_;
  GlobalSettings& g_;
  ChannelTable& channels_;
  std::array<DecoderParams, kMaxChannels>& params_;
  int decodersNumber_ = 1;
  bool globalUnreadable_ = false;
  std::array<TRDecoderFrame*, kMaxChannels> decoderFrames_{};
  std::array<TCategoryPanel*, kMaxChannels> decoderPanels_{};
  QWidget* panelHost_ = nullptr;
  QVBoxLayout* panelLayout_ = nullptr;
  int panelHeaderHeight_ = 0;
  int nonClientHeight_ = 0;
  QPointer<TFormGlobal> formGlobal_;
  QString configFileName_;
  QString helpFileName_;
  QString helpFolder_;
  QString programPath_;
  QStringList suiteProgramPaths_;
  QString systemLanguage_;
  bool savePending_ = false;
  bool reading_ = true;
  // The start's read applied: the placement shown is the stored one, and a close may store it.
  bool configurationShown_ = false;
  // The window's runner: the reads of the store and of files and the writes of files run on it,
  // and the registry writer's results come back to the window through its tokens (while it lives).
  platform::TRequestRunner settingsBack_{this, "config-settings"};
};

}  // namespace configurator
