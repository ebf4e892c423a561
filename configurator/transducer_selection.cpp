/*
 * Runs a discovery on a worker thread and lets the user pick one transducer from a tree of what
 * was found. A derived constructor calls StartSearch with its own work; the work returns a call
 * that stores the result in found_ on the GUI thread, and SearchFinished then has FillTree move it
 * into the list behind the tree. OK or a double click goes through TakeSelection to the derived
 * Take, which reads that list by row number, so rows and list must keep the same order. done()
 * settles the dialog's result, and Dispose() decides when the object may be deleted.
 */
#include "configurator/transducer_selection.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "configurator/usb_discovery.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"

namespace configurator {

// ---- DiscoveryThread -------------------------------------------------------------------------

DiscoveryThread::DiscoveryThread(const char* threadName, Work work, QObject* context,
                                 std::function<void()> done)
    : runner_(context, threadName) {
  // The worker lambda holds its own shared references to both flags, so they stay valid if this
  // object is destroyed while the work still runs.
  runner_.Run(
      [work = std::move(work), cancel = cancel_, ended = ended_](const platform::RequestToken&) {
        Apply apply = work(*cancel);
        // Raised on the worker as soon as the work returns, so Ended() can be true before the
        // result has reached the context's thread.
        ended->store(true);
        return apply;
      },
      [done = std::move(done)](Apply apply) {
        // The result is applied before done, because done leads to FillTree, which reads what the
        // apply call stored. The work may also return an empty call.
        if (apply) apply();
        done();
      });
}

DiscoveryThread::~DiscoveryThread() {
  Cancel();  // the runner goes after this: nothing more is delivered, nothing waits
}

// ---- TTransducerSelectionBase ----------------------------------------------------------------

TTransducerSelectionBase::TTransducerSelectionBase(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QString::fromUtf8(kTransducerSelectionCaption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  resize(480, 300);
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  TreeView1 = new QTreeWidget(this);
  TreeView1->setObjectName(QStringLiteral("TreeView1"));
  TreeView1->setHeaderHidden(true);
  TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
  SearchLabel = new QLabel(QString::fromUtf8(kSearching), this);
  SearchLabel->setObjectName(QStringLiteral("SearchLabel"));
  left->addWidget(TreeView1, 1);
  left->addWidget(SearchLabel);
  layout->addLayout(left, 1);
  auto* right = new QVBoxLayout;
  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  OKBtn->setEnabled(false);
  // The stock cancel text in the user's language ("Отмена"), as the OK beside it.
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  right->addWidget(OKBtn);
  right->addWidget(CancelBtn);
  right->addStretch();
  layout->addLayout(right);
  connect(OKBtn, &QPushButton::clicked, this, &TTransducerSelectionBase::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { TreeView1DblClick(); });
}

TTransducerSelectionBase::~TTransducerSelectionBase() = default;

void TTransducerSelectionBase::StartSearch(const char* threadName, DiscoveryThread::Work work) {
  search_ =
      std::make_unique<DiscoveryThread>(threadName, std::move(work), this, [this] { SearchFinished(); });
}

// Runs after a cancelled search too, since Cancel only raises a flag. It drops search_ early, so a
// later done() or Dispose() sees no running search.
void TTransducerSelectionBase::SearchFinished() {
  searchEnded_ = true;
  search_.reset();  // the search has ended: its runner goes (its thread is joined at the end)
  SearchLabel->hide();
  OKBtn->setEnabled(true);
  // Dispose() left the deletion to this point; deleteLater puts it off until control is back in
  // the event loop.
  if (disposeWhenEnded_) {
    deleteLater();
    return;
  }
  if (closed_) return;  // ended before the search: nothing more to show
  FillTree();
}

void TTransducerSelectionBase::Dispose(TTransducerSelectionBase* dialog) {
  if (dialog == nullptr) return;
  // Only a worker still busy delays the deletion: search_ is kept, so its done call still arrives
  // and SearchFinished deletes the dialog. If the work has returned but its result is not yet
  // delivered, the dialog is deleted here and that result is dropped.
  if (dialog->search_ && !dialog->search_->Ended()) {
    dialog->search_->Cancel();
    dialog->disposeWhenEnded_ = true;
    return;
  }
  delete dialog;
}

void TTransducerSelectionBase::NothingFound(const char* text) {
  platform::ShowMessage(nullptr, QMessageBox::Critical, windowTitle(), QString::fromUtf8(text));
  done(QDialog::Rejected);
}

bool TTransducerSelectionBase::TakeSelection() {
  const QList<QTreeWidgetItem*> selected = TreeView1->selectedItems();
  QTreeWidgetItem* item = selected.isEmpty() ? nullptr : selected.front();
  if (item == nullptr || item->parent() == nullptr) {
    platform::ShowMessage(nullptr, QMessageBox::Warning, windowTitle(),
                          QString::fromUtf8(kTransducerNotSelected));
    return false;
  }
  QTreeWidgetItem* parent = item->parent();
  // Row numbers serve as indexes into the derived list: the second transducer under the first
  // adapter gives Take(0, 1).
  Take(TreeView1->indexOfTopLevelItem(parent), parent->indexOfChild(item));
  return true;
}

void TTransducerSelectionBase::OKBtnClick() {
  outcome_ = TakeSelection() ? QDialog::Accepted : QDialog::Rejected;
  userSet_ = true;
  // The argument is overridden, because userSet_ is already set: OK with no transducer chosen
  // stores Rejected in outcome_, and the dialog ends with that despite the Accepted passed in.
  done(QDialog::Accepted);
}

void TTransducerSelectionBase::TreeView1DblClick() {
  outcome_ = TakeSelection() ? QDialog::Accepted : QDialog::Rejected;
  userSet_ = true;
  done(outcome_);
}

// search_ belongs to the base and would outlive the derived members, so the derived destructors
// call this while found_, which a delivered result writes to, still exists.
void TTransducerSelectionBase::StopSearch() {
  search_.reset();
}

void TTransducerSelectionBase::done(int result) {
  // Set before the base call, so a search result that arrives later fills no tree and shows no
  // error box.
  closed_ = true;
  if (search_) search_->Cancel();
  QDialog::done(userSet_ ? outcome_ : result);
}

// ---- USB -------------------------------------------------------------------------------------

TDUSB_TransducerSelection::TDUSB_TransducerSelection(QWidget* owner, _AvailableDevice* output,
                                                     usb::IUsbBackend* backend)
    : TTransducerSelectionBase(owner), output_(output) {
  setObjectName(QStringLiteral("TDUSB_TransducerSelection"));
  // The worker fills a local list and touches no member; the returned call moves it into found_ on
  // the GUI thread, so found_ needs no lock.
  StartSearch("usb-discovery", [this, backend](const std::atomic<bool>& cancel) -> DiscoveryThread::Apply {
    std::vector<_AvailableDevice> found;
    usb_discovery::USB_GetListOfAvailableTransducers(found, backend, &cancel);
    return [this, found = std::move(found)]() mutable { found_ = std::move(found); };
  });
}

TDUSB_TransducerSelection::~TDUSB_TransducerSelection() {
  StopSearch();
}

void TDUSB_TransducerSelection::FillTree() {
  TreeView1->clear();
  devices_ = std::move(found_);
  if (devices_.empty()) {
    NothingFound(kNoUSBDecodersAvailable);
    return;
  }
  for (const _AvailableDevice& d : devices_) {
    auto* top = new QTreeWidgetItem(TreeView1);
    top->setText(0, QStringLiteral("USB Decoder = ") + QString::fromUtf8(UsbText(d.DecoderName)));
    auto* child = new QTreeWidgetItem(top);
    child->setText(
        0, QStringLiteral("Transducer: Identificator = ") + QString::fromUtf8(UsbText(d.TransducerID)));
    top->setExpanded(true);
  }
}

// The child number is ignored because FillTree gives each decoder exactly one child.
void TDUSB_TransducerSelection::Take(int parent, int) {
  if (parent >= 0 && size_t(parent) < devices_.size() && output_ != nullptr)
    *output_ = devices_[size_t(parent)];
}

// ---- Wi-Fi -----------------------------------------------------------------------------------

namespace {

// At most `bytes` bytes of a reply text.
std::string Cut(const std::string& text, size_t bytes) {
  // With no zero in the text, find gives npos, the largest size_t, so the other two limits decide:
  // 20 bytes cut at 15 give 15.
  const size_t end = std::min({text.size(), bytes, text.find('\0')});
  return text.substr(0, end);
}

}  // namespace

TDWIFI_TransducerSelection::TDWIFI_TransducerSelection(QWidget* owner, WifiAdapterEntry* adapter,
                                                       int32_t* adapterIndex, int32_t* transducerIndex)
    : TTransducerSelectionBase(owner),
      adapter_(adapter),
      adapterIndex_(adapterIndex),
      transducerIndex_(transducerIndex) {
  setObjectName(QStringLiteral("TDWIFI_TransducerSelection"));
  // The search function is copied when the dialog is built, so a later SetWifiSearch does not
  // affect this run. The stop flag is not passed on: a cancelled search runs to its end, and
  // Dispose() keeps the dialog until then.
  StartSearch("wifi-discovery",
              [this, search = CurrentWifiSearch()](const std::atomic<bool>&) -> DiscoveryThread::Apply {
                std::vector<WifiAdapterEntry> adapters;
                if (search(kWifiDiscoveryPort, adapters) != 0) adapters.clear();
                // The records hold ten adapters of four transducers each, with texts of fixed widths.
                if (adapters.size() > kMaxWifiAdapters) adapters.resize(kMaxWifiAdapters);
                for (WifiAdapterEntry& a : adapters) {
                  a.description = Cut(a.description, 199);
                  if (a.transducers.size() > kMaxWifiTransducers) a.transducers.resize(kMaxWifiTransducers);
                  for (WifiTransducerEntry& t : a.transducers) {
                    t.id = Cut(t.id, 15);
                    t.info = Cut(t.info, 30);
                  }
                }
                return [this, adapters = std::move(adapters)]() mutable { found_ = std::move(adapters); };
              });
}

TDWIFI_TransducerSelection::~TDWIFI_TransducerSelection() {
  StopSearch();
}

void TDWIFI_TransducerSelection::FillTree() {
  TreeView1->clear();
  adapters_ = std::move(found_);
  if (adapters_.empty()) {
    NothingFound(kNoWIFIAdaptersAvailable);
    return;
  }
  for (const WifiAdapterEntry& a : adapters_) {
    // Six two-digit groups and five dashes take 17 characters plus the terminator, for example
    // 00-1b-02-03-04-05.
    char mac[24] = {};
    std::snprintf(mac, sizeof mac, "%.02x-%.02x-%.02x-%.02x-%.02x-%.02x", a.mac[0], a.mac[1], a.mac[2],
                  a.mac[3], a.mac[4], a.mac[5]);
    auto* top = new QTreeWidgetItem(TreeView1);
    top->setText(
        0, QString::fromUtf8(a.type == kWifiAdapterTypeWireless ? "WIFI adapter = " : "Ethernet adapter = ") +
               QString::fromUtf8(a.description) + QLatin1Char('(') + QString::fromLatin1(mac) +
               QLatin1Char(')'));
    for (size_t i = 0; i < a.transducers.size(); ++i) {
      auto* child = new QTreeWidgetItem(top);
      child->setText(0, QStringLiteral("Transducer WIFI #%1:  Identificator = ").arg(i + 1) +
                            QString::fromUtf8(a.transducers[i].id));
    }
    top->setExpanded(true);
  }
}

void TDWIFI_TransducerSelection::Take(int parent, int child) {
  if (parent < 0 || size_t(parent) >= adapters_.size()) return;
  if (adapter_ != nullptr) *adapter_ = adapters_[size_t(parent)];
  if (adapterIndex_ != nullptr) *adapterIndex_ = parent;
  if (transducerIndex_ != nullptr) *transducerIndex_ = child;
}

}  // namespace configurator
