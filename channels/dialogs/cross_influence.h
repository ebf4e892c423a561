// TFKalibrovka6, "Калибровка датчика": the 6 x 6 cross-influence table of a six-component
// transducer (how much each of Fx..Mz feeds into the others). It reads the table from the
// channel's decoder when it opens, lets the user edit it in a grid and writes it back as one MODBUS
// Write File Record request (channels/device/cross_influence_table.h), through the two operations
// of its window's device (TDialogDevice). Both run on the window's request worker; the grid is
// filled and the result shown when their answers come back.
//
// A read that fails, or an answer that is not a file-record answer holding the 36 values (a
// decoder without the table answers without touching the buffer), starts from the unit table
// after the message "Failed to read CrossInfluenceTable". A cell that is no finite number stops
// the transfer before anything is sent, named by its row and column components, the cell
// selected. Widening the form rewrites the cells in more decimals; cells edited since the last
// read or transfer keep their text.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <array>
#include <cstdint>
#include <span>

#include "channels/device/cross_influence_table.h"
#include "channels/dialogs/dialog_owner.h"
#include "decoders/decoder.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

class TFKalibrovka6 : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWideningStepPx = 48;

  TFKalibrovka6(IDeviceDialogOwner* owner, QWidget* parent = nullptr);

  // Parses every cell into the request and the kept table and queues the send: 0 (queued; the
  // result comes to L_Rezult), -1 with the offending cell's row and column (1..6) when a cell is
  // no number (nothing sent), 1 when nothing could be queued (no decoder).
  int32_t TransferCrossInfluenceTable(int32_t& row, int32_t& column);
  void BBKalibrovkaClick();
  void SGMultiplierFactorsEnter();
  void BitBtn3Click();
  void FormResize();

  const CrossInfluenceTable& Values() const { return values_; }
  bool ReadDone() const { return readDone_; }
  bool ReadFailed() const { return readFailed_; }
  bool Sending() const { return sending_; }
  int AppliedStep() const { return appliedStep_; }

  QTableWidget* SGMultiplierFactors = nullptr;
  QLabel* ImageRUS = nullptr;
  QLabel* ImageENU = nullptr;
  QPushButton* BBKalibrovka = nullptr;
  QLabel* L_Rezult = nullptr;
  QPushButton* BitBtn3 = nullptr;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void TableRead(int32_t rc, const std::array<uint8_t, kCrossInfluenceAnswerSize>& answer);
  void ShowValues(bool keepEdited);
  void SetResult(const QString& text, const char* colour);
  QString Cell(size_t index) const;

  TOwnerRef<IDeviceDialogOwner> owner_;
  int initialWidth_ = 0;
  int initialGridWidth_ = 0;
  int initialColumnWidth_ = 69;
  int step_ = 0;
  int appliedStep_ = 0;
  CrossInfluenceTable values_{};
  std::array<QString, kCrossInfluenceValues> shown_{};  // the text each cell was given
  bool readDone_ = false;
  bool readFailed_ = false;
  bool sending_ = false;
};
