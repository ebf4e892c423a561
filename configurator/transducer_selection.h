// The transducer selection dialogs of a decoder row, "Выбор датчика": a tree of the decoders (USB)
// or network adapters (Wi-Fi) found, each with its transducers as children, and OK / Cancel.
//
// The search opens devices and waits for answers, so it runs on a worker thread owned by the
// dialog (DiscoveryThread); meanwhile the dialog says it is searching and Cancel ends it at
// once. When the search ends, the tree is filled; with nothing found an error box is shown and
// the dialog ends as cancelled. Choosing a child (transducer) and OK or a double click copies the
// device or adapter record to the caller; a top node or no selection gives "Датчик не был
// выбран" and ends as cancelled.
//
// A dialog closed while its search still runs must not be deleted on the GUI thread before the
// search has ended: callers hand it to Dispose(), which deletes it now or once the search ends.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "configurator/wifi_search.h"
#include "links/usb_manager.h"
#include "platform/qt/request_runner.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace configurator {

inline constexpr const char* kTransducerSelectionCaption = "Выбор датчика";
inline constexpr const char* kNoUSBDecodersAvailable = "Нет доступных декодеров USB";
inline constexpr const char* kNoWIFIAdaptersAvailable = "Нет доступных адаптеров WIFI или Ethernet";
inline constexpr const char* kTransducerNotSelected = "Датчик не был выбран";
inline constexpr const char* kSearching = "Идёт поиск датчиков...";

// A search run once on a request runner (platform/qt/request_runner.h). The work gets a stop flag
// and owns what it uses; it returns what the dialog takes from it, a call run on the dialog's thread
// before done. Both are delivered only while the dialog lives. The destructor raises the stop flag
// and never waits: a search still running ends on its own thread, joined at the program's end.
class DiscoveryThread {
 public:
  using Apply = std::function<void()>;
  using Work = std::function<Apply(const std::atomic<bool>& cancel)>;
  // Runs work on a thread named threadName, then its result and done on context's thread.
  DiscoveryThread(const char* threadName, Work work, QObject* context, std::function<void()> done);
  ~DiscoveryThread();
  DiscoveryThread(const DiscoveryThread&) = delete;
  DiscoveryThread& operator=(const DiscoveryThread&) = delete;

  void Cancel() { cancel_->store(true); }
  bool Ended() const { return ended_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  platform::TRequestRunner runner_;
};

class TTransducerSelectionBase : public QDialog {
  Q_OBJECT
 public:
  ~TTransducerSelectionBase() override;

  QTreeWidget* TreeView1 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QLabel* SearchLabel = nullptr;

  void OKBtnClick();
  void TreeView1DblClick();
  // The chosen child goes to the caller; false (and the warning box) otherwise.
  bool TakeSelection();
  bool SearchEnded() const { return searchEnded_; }

  // Deletes the dialog now, or once its search has ended.
  static void Dispose(TTransducerSelectionBase* dialog);

  // A close while the user has not chosen ends with the outcome set by OK or the double click.
  void done(int result) override;

 protected:
  explicit TTransducerSelectionBase(QWidget* owner);
  // Starts the search; FillTree runs on the GUI thread when it ended.
  void StartSearch(const char* threadName, DiscoveryThread::Work work);
  virtual void FillTree() = 0;
  // Copies the record of top node `parent` (child `child` of it) to the caller.
  virtual void Take(int parent, int child) = 0;
  // The error box of an empty search, then the dialog ends as cancelled.
  void NothingFound(const char* text);
  // Stops and joins the search; every derived destructor calls it before its members go.
  void StopSearch();

 private:
  void SearchFinished();
  std::unique_ptr<DiscoveryThread> search_;
  int outcome_ = QDialog::Accepted;
  bool userSet_ = false;
  bool searchEnded_ = false;
  bool disposeWhenEnded_ = false;
  bool closed_ = false;
};

// USB decoders plugged in now (usb_discovery.h).
class TDUSB_TransducerSelection : public TTransducerSelectionBase {
  Q_OBJECT
 public:
  // output: gets the chosen device record. backend: null for the process-wide one.
  TDUSB_TransducerSelection(QWidget* owner, _AvailableDevice* output, usb::IUsbBackend* backend = nullptr);
  ~TDUSB_TransducerSelection() override;

  const std::vector<_AvailableDevice>& Devices() const { return devices_; }

 protected:
  void FillTree() override;
  void Take(int parent, int child) override;

 private:
  _AvailableDevice* output_;
  std::vector<_AvailableDevice> found_;    // the search's result, taken on the dialog's thread
  std::vector<_AvailableDevice> devices_;  // what the tree shows
};

// Wi-Fi transducers through every qualifying network adapter, searched at port 4000 whatever
// port the row holds (CurrentWifiSearch()).
class TDWIFI_TransducerSelection : public TTransducerSelectionBase {
  Q_OBJECT
 public:
  TDWIFI_TransducerSelection(QWidget* owner, WifiAdapterEntry* adapter, int32_t* adapterIndex,
                             int32_t* transducerIndex);
  ~TDWIFI_TransducerSelection() override;

  const std::vector<WifiAdapterEntry>& Adapters() const { return adapters_; }

 protected:
  void FillTree() override;
  void Take(int parent, int child) override;

 private:
  WifiAdapterEntry* adapter_;
  int32_t* adapterIndex_;
  int32_t* transducerIndex_;
  std::vector<WifiAdapterEntry> found_;  // the search's result, taken on the dialog's thread
  std::vector<WifiAdapterEntry> adapters_;
};

}  // namespace configurator
