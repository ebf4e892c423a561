/*
 * Shows a decoder's 36 table values in an editable grid and sends the edited grid back. The
 * constructor builds the widgets and queues the read, TableRead fills the grid from the answer,
 * and TransferCrossInfluenceTable parses the cells and queues the write, whose callback shows the
 * result. values_ holds the numbers, shown_ the text last recorded for each cell, and comparing
 * shown_ with the grid tells which cells the user has edited. Widening the form raises
 * appliedStep_, which selects both the column width and the number of decimals.
 */
#include "channels/dialogs/cross_influence.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"

namespace {

constexpr const char* kCrossTag = "TFKalibrovka6::TransferCrossInfluenceTable";
const char* const kNames[6] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
// Indexed by appliedStep_, so there must be one format for each step from 0 to the cap of 2 in
// FormResize. The value 0.123456 reads 0.1235, 0.12346 and 0.123456 in turn.
const char* const kFormats[3] = {"%1.4f", "%1.5f", "%1.6f"};

}  // namespace

TFKalibrovka6::TFKalibrovka6(IDeviceDialogOwner* owner, QWidget* parent)
    : QDialog(parent != nullptr  ? parent
              : owner != nullptr ? owner->OwnerWindow()
                                 : nullptr),
      owner_(owner) {
  setObjectName(QStringLiteral("FKalibrovka6"));
  setWindowTitle(QStringLiteral("Калибровка датчика"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(549, 352);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("Корректирующие параметры"), this);
  title->setObjectName(QStringLiteral("Panel1"));
  title->setAlignment(Qt::AlignCenter);
  title->setFrameShape(QFrame::Panel);
  layout->addWidget(title);
  auto* middle = new QHBoxLayout;
  layout->addLayout(middle);
  auto* panel2 = new QFrame(this);
  panel2->setObjectName(QStringLiteral("Panel2"));
  panel2->setFixedWidth(40);
  auto* pictures = new QVBoxLayout(panel2);
  ImageRUS = new QLabel(panel2);
  ImageRUS->setObjectName(QStringLiteral("ImageRUS"));
  ImageENU = new QLabel(panel2);
  ImageENU->setObjectName(QStringLiteral("ImageENU"));
  pictures->addWidget(ImageRUS);
  pictures->addWidget(ImageENU);
  middle->addWidget(panel2);

  SGMultiplierFactors = new QTableWidget(7, 7, this);
  SGMultiplierFactors->setObjectName(QStringLiteral("SGMultiplierFactors"));
  SGMultiplierFactors->horizontalHeader()->setVisible(false);
  SGMultiplierFactors->verticalHeader()->setVisible(false);
  SGMultiplierFactors->setEditTriggers(QAbstractItemView::AllEditTriggers);
  QFont f(QStringLiteral("Courier New"), 13);
  f.setBold(true);
  SGMultiplierFactors->setFont(f);
  for (int c = 0; c < 7; ++c) SGMultiplierFactors->setColumnWidth(c, initialColumnWidth_);
  for (int r = 0; r < 7; ++r) SGMultiplierFactors->setRowHeight(r, 24);
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      // Every position gets an item, because ShowValues and the transfer use item() without a null
      // check and QTableWidget returns null for an unset cell.
      auto* item = new QTableWidgetItem;
      if (r == 0 || c == 0) {
        // Enabled alone, without the editable or selectable flag, makes row 0 and column 0 act as
        // fixed headings.
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(palette().button());
        if (r == 0 && c > 0) item->setText(QString::fromLatin1(kNames[c - 1]));
        if (c == 0 && r > 0) item->setText(QString::fromLatin1(kNames[r - 1]));
      }
      SGMultiplierFactors->setItem(r, c, item);
    }
  }
  // Seven columns of 69 plus 4 make 487 pixels, the base from which FormResize widens the grid.
  SGMultiplierFactors->setFixedWidth(7 * initialColumnWidth_ + 4);
  // The filter lets the dialog see the grid receive focus without subclassing QTableWidget.
  SGMultiplierFactors->installEventFilter(this);
  middle->addWidget(SGMultiplierFactors);
  middle->addStretch(1);

  auto* bottom = new QHBoxLayout;
  layout->addLayout(bottom);
  bottom->addWidget(new QLabel(QStringLiteral("Запись в память декодера"), this));
  BBKalibrovka = new QPushButton(QStringLiteral("Записать"), this);
  BBKalibrovka->setObjectName(QStringLiteral("BBKalibrovka"));
  bottom->addWidget(BBKalibrovka);
  bottom->addWidget(new QLabel(QStringLiteral("Результат:"), this));
  L_Rezult = new QLabel(this);
  L_Rezult->setObjectName(QStringLiteral("L_Rezult"));
  bottom->addWidget(L_Rezult, 1);
  BitBtn3 = new QPushButton(QStringLiteral("Закрыть"), this);
  BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
  bottom->addWidget(BitBtn3);
  connect(BBKalibrovka, &QPushButton::clicked, this, [this] { BBKalibrovkaClick(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });

  // 1. The widths at construction, steps 0, an empty result.
  initialWidth_ = width();
  // These starting widths are taken once the grid is complete; a nonzero initialWidth_ is also
  // what lets resizeEvent call FormResize.
  initialGridWidth_ = SGMultiplierFactors->width();
  SetResult(QString(), "navy");
  // 5. The picture of the interface's language.
  const bool russian = windowTitle() == QStringLiteral("Калибровка датчика");
  ImageRUS->setVisible(russian);
  ImageENU->setVisible(!russian);

  // 2. The table from the decoder, on the window's worker.
  BBKalibrovka->setEnabled(false);
  // The answer may come after the dialog has been destroyed, and the QPointer is then null. Until
  // TableRead runs, the write button stays disabled.
  QPointer<TFKalibrovka6> self(this);
  const bool queued = owner_ && owner_->Device().ReadCrossInfluenceTable(
                                    [self](int32_t rc, const CrossInfluenceAnswer& answer) {
                                      if (self) self->TableRead(rc, answer);
                                    });
  // With no owner or nothing queued no callback will come, so the failure path is run directly.
  // The code -1 makes TableRead skip parsing the empty answer.
  if (!queued) {
    CrossInfluenceAnswer none{};
    TableRead(-1, none);
  }
}

// Handles both kinds of failure alike: a nonzero code, and an answer that does not parse. In the
// second case the log line shows RetCode=0.
void TFKalibrovka6::TableRead(int32_t rc, const std::array<uint8_t, kCrossInfluenceAnswerSize>& answer) {
  readDone_ = true;
  CrossInfluenceTable t{};
  if (rc != 0 || !ParseCrossInfluenceAnswer(answer, t)) {
    readFailed_ = true;
    DbgPrintf(1, "TFKalibrovka6::TFKalibrovka6", "Failed to read CrossInfluenceTable RetCode=%d", rc);
    // The parser may have touched t before failing, so it is replaced as a whole.
    t = UnitCrossInfluenceTable();
    values_ = t;
    ShowValues(false);
    platform::ShowMessage(this, QMessageBox::Information, windowTitle(),
                          QStringLiteral("Failed to read CrossInfluenceTable"));
  } else {
    values_ = t;
    ShowValues(false);
  }
  // Also enabled after a failed read, so the unit table can be edited and written; it stays
  // disabled if the window has gone.
  BBKalibrovka->setEnabled(static_cast<bool>(owner_));
}

// The buffer fits any finite float: the largest has 39 digits before the point, which with a sign,
// the point and six decimals makes 47 characters.
QString TFKalibrovka6::Cell(size_t index) const {
  char text[64];
  std::snprintf(text, sizeof text, kFormats[appliedStep_], static_cast<double>(values_[index]));
  return QString::fromLatin1(text);
}

// Index i runs along the rows, shifted by one for the headings: i = 8 goes to row 8 / 6 + 1 = 2
// and column 8 % 6 + 1 = 3, the cell Fy - Fz.
void TFKalibrovka6::ShowValues(bool keepEdited) {
  for (size_t i = 0; i < kCrossInfluenceValues; ++i) {
    QTableWidgetItem* item =
        SGMultiplierFactors->item(static_cast<int>(i / 6) + 1, static_cast<int>(i % 6) + 1);
    // A cell edited since it was last filled keeps what the user typed.
    if (keepEdited && item->text() != shown_[i]) continue;
    // The text is formatted from values_, not from the old text, so a wider format brings out
    // digits that the narrower one had rounded away.
    shown_[i] = Cell(i);
    item->setText(shown_[i]);
  }
}

void TFKalibrovka6::SetResult(const QString& text, const char* colour) {
  L_Rezult->setText(text);
  L_Rezult->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
}

int32_t TFKalibrovka6::TransferCrossInfluenceTable(int32_t& row, int32_t& column) {
  // Parsing goes into a local table, so a bad cell found late leaves values_ and shown_ as they
  // were.
  CrossInfluenceTable parsed{};
  for (int r = 1; r <= 6; ++r) {
    for (int c = 1; c <= 6; ++c) {
      const QString text = SGMultiplierFactors->item(r, c)->text().trimmed();
      double v = 0;
      // The second finiteness check is for the narrowing to float: 1e39 is a finite double but
      // exceeds the largest float, about 3.4e38.
      const bool number = !text.isEmpty() && StrToDoubleAnyPoint(text.toStdString(), v) == 0 &&
                          std::isfinite(v) && std::isfinite(static_cast<float>(v));
      if (!number) {
        platform::ShowMessage(
            this, QMessageBox::Information, windowTitle(),
            QStringLiteral("Wrong parameter %1 - %2")
                .arg(QString::fromLatin1(kNames[r - 1]), QString::fromLatin1(kNames[c - 1])));
        row = r;
        column = c;
        return -1;
      }
      // The inverse of the mapping in ShowValues: row 2, column 3 gives (2 - 1) * 6 + 2 = 8.
      parsed[static_cast<size_t>((r - 1) * 6 + (c - 1))] = static_cast<float>(v);
    }
  }
  values_ = parsed;
  // Recording the current texts makes the cells count as unedited, so the next widening reformats
  // them from values_.
  for (size_t i = 0; i < kCrossInfluenceValues; ++i)
    shown_[i] = SGMultiplierFactors->item(static_cast<int>(i / 6) + 1, static_cast<int>(i % 6) + 1)->text();
  DbgPrintf(1, kCrossTag, "Посылка запроса на запись CrossInfluenceTable");
  QPointer<TFKalibrovka6> self(this);
  const bool queued = owner_ && owner_->Device().WriteCrossInfluenceTable(values_, [self](int32_t rc) {
    if (!self) return;
    self->sending_ = false;
    self->BBKalibrovka->setEnabled(true);
    if (rc == 0) {
      DbgPrintf(1, kCrossTag, "Передача CrossInfluenceTable завершилась успешно");
      self->SetResult(QStringLiteral("Запись прошла успешно"), "navy");
    } else {
      DbgPrintf(1, kCrossTag, "Не удалось передать CrossInfluenceTable RetCode=%d", rc);
      self->SetResult(QStringLiteral("Ошибка записи в EEPROM"), "red");
    }
  });
  // sending_ is still false and the button still enabled here, so the user can try again.
  if (!queued) {
    DbgPrintf(1, kCrossTag, "Не удалось передать CrossInfluenceTable");
    return 1;
  }
  // Set once the request is queued and cleared by the callback, which therefore has to run after
  // this method returns.
  sending_ = true;
  BBKalibrovka->setEnabled(false);
  return 0;
}

// A return of 0 shows nothing yet, since the outcome arrives through the write's callback.
void TFKalibrovka6::BBKalibrovkaClick() {
  if (sending_) return;
  int32_t row = 0, column = 0;
  const int32_t rc = TransferCrossInfluenceTable(row, column);
  if (rc == -1) {
    // The returned row and column are already grid indices from 1 to 6, so they need no shift past
    // the headings.
    SGMultiplierFactors->setCurrentCell(row, column);
    SGMultiplierFactors->setFocus();
  } else if (rc == 1) {
    SetResult(QStringLiteral("Ошибка записи в EEPROM"), "red");
  }
}

// Clears the outcome of the previous write as soon as the user goes back to the grid.
void TFKalibrovka6::SGMultiplierFactorsEnter() {
  SetResult(QString(), "navy");
}

void TFKalibrovka6::BitBtn3Click() {
  close();
}

// The event is only observed and goes on to the base class, so the grid still handles its own
// focus.
bool TFKalibrovka6::eventFilter(QObject* watched, QEvent* e) {
  if (watched == SGMultiplierFactors && e->type() == QEvent::FocusIn) SGMultiplierFactorsEnter();
  return QDialog::eventFilter(watched, e);
}

// While initialWidth_ is 0 the constructor has not finished the grid that FormResize works on.
void TFKalibrovka6::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (initialWidth_ > 0) FormResize();
}

void TFKalibrovka6::FormResize() {
  if (width() <= initialWidth_) return;
  // With an initial width of 549, step 1 begins at 597 and step 2 at 645; wider forms stay at 2,
  // the last index of kFormats.
  step_ = std::min((width() - initialWidth_) / kWideningStepPx, 2);
  if (step_ == appliedStep_) return;
  appliedStep_ = step_;
  for (int c = 0; c < 7; ++c) SGMultiplierFactors->setColumnWidth(c, initialColumnWidth_ + 8 * step_);
  // Seven columns each gain 8 pixels per step, hence 56: step 2 gives columns of 85 and a grid of
  // 487 + 112 = 599.
  SGMultiplierFactors->setFixedWidth(initialGridWidth_ + 56 * step_);
  if (auto* title = findChild<QLabel*>(QStringLiteral("Panel1")))
    title->setFixedWidth(initialGridWidth_ + 56 * step_);
  // Before the read has ended values_ is still all zeros, which would be shown as if they were the
  // decoder's. TableRead later formats with the step already applied.
  if (readDone_) ShowValues(true);
}
