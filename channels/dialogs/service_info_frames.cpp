/*
 * Shows a transducer's service-information block as an editable form and turns the form back into
 * block bytes. FillFromOwner takes the block from the owner and hands it to the concrete frame's
 * Fill, or calls Empty when no transducer is identified. SlugInfExtraction goes the other way: it
 * checks the fields one after another and writes the caller's block after they have passed. The
 * bytes of the last fill stay in filled_ and stand in where a list has no selection. While code
 * sets widgets, filling_ silences the change handlers. Concrete constructors create their widgets
 * first and call FillFromOwner near the end.
 */
#include "channels/dialogs/service_info_frames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "channels/device/transducer_names.h"
#include "channels/dialogs/dialog_owner.h"
#include "channels/dialogs/number_edit.h"
#include "channels/recording/channel_config.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/locale.h"
#include "platform/qt/message_box.h"

namespace {

// The position is the component index used throughout: the grid column, the entry in the
// components and sensitivity arrays, and the entry in Config->Sensors. Reordering the names would
// mislabel the data.
const char* const kComponentNames[6] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
// A date editor has no blank state, so Empty shows this date instead. It is also the lower limit
// set in MakeDate, which keeps it an acceptable value for the editor.
const QDate kEmptyDate(2000, 1, 1);

QString Utf(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QLabel* Caption(QWidget* parent, const char* text) {
  return new QLabel(QString::fromUtf8(text), parent);
}

QComboBox* MakeCombo(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

QLineEdit* MakeLine(QWidget* parent, const char* name, bool readOnly = false) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(readOnly);
  return e;
}

// The upper limit matches the range 2000..2255 that TakeDate names when it refuses a date, so the
// editor itself keeps the year within it.
QDateEdit* MakeDate(QWidget* parent) {
  auto* d = new QDateEdit(parent);
  d->setObjectName(QStringLiteral("DateTimePicker1"));
  d->setDisplayFormat(QString::fromLatin1(platform::kShortDatePattern));
  d->setMinimumDate(kEmptyDate);
  d->setMaximumDate(QDate(2255, 12, 31));
  d->setCalendarPopup(true);
  return d;
}

// A grid shown whole: rows as high as a line of its font and a cell editor, no scrolling.
QTableWidget* MakeInfoGrid(QWidget* parent, const char* name, int rows, int columns, int columnWidth) {
  auto* g = new QTableWidget(rows, columns, parent);
  g->setObjectName(QString::fromLatin1(name));
  g->horizontalHeader()->setVisible(false);
  g->verticalHeader()->setVisible(false);
  g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The six extra pixels leave room for the cell editor's border. A font 14 pixels high gives rows
  // of 20.
  const int rowHeight = g->fontMetrics().height() + 6;
  // The header's own minimum may be larger than rowHeight. Lowering it lets the rows take the
  // exact height that the fixed grid height below is computed from.
  g->verticalHeader()->setMinimumSectionSize(rowHeight);
  for (int c = 0; c < columns; ++c) g->setColumnWidth(c, columnWidth);
  for (int r = 0; r < rows; ++r) g->setRowHeight(r, rowHeight);
  // QTableWidget::item returns null for a cell that was never given an item. SetFixed, SetCell and
  // TakeCell use the result without a check, so each cell gets its item here.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) g->setItem(r, c, new QTableWidgetItem);
  const int frame = 2 * g->frameWidth();
  // With scroll bars off, a grid that is too low would hide rows. Five rows of 20 pixels and a
  // frame 1 pixel wide give 5 * 20 + 2 = 102.
  g->setFixedHeight(rows * rowHeight + frame);
  g->setMinimumWidth(columns * columnWidth + frame);
  return g;
}

// Leaving just ItemIsEnabled takes away the editable flag, and ClearEditableCells relies on that
// flag to tell captions and computed cells from user input. The button colour shows the difference
// to the user.
void SetFixed(QTableWidget* g, int row, int column, const QString& text) {
  QTableWidgetItem* item = g->item(row, column);
  item->setText(text);
  item->setFlags(Qt::ItemIsEnabled);
  item->setBackground(g->palette().button());
}

void SetCell(QTableWidget* g, int row, int column, const QString& text) {
  g->item(row, column)->setText(text);
}

// Cells made by SetFixed are passed over, so headings survive. Computed cells are passed over too,
// and a frame that has them must blank them itself, as TRParamTrMulti::Empty does.
void ClearEditableCells(QTableWidget* g) {
  for (int r = 0; r < g->rowCount(); ++r)
    for (int c = 0; c < g->columnCount(); ++c)
      if (g->item(r, c)->flags() & Qt::ItemIsEditable) g->item(r, c)->setText(QString());
}

// Item index equals multiplier code, so the current index can be written to the block directly. A
// code of kMultiplierCodeCount or more has no item and is shown as no selection.
void FillMultiplierList(QComboBox* c) {
  for (int i = 0; i < kMultiplierCodeCount; ++i) c->addItem(Utf(MultiplierCodeText(i)));
}

void SetDate(QDateEdit* edit, const CalibrationDateBytes& bytes) {
  const CalendarDate d = DecodeCalibrationDate(bytes);
  edit->setDate(QDate(d.year, d.month, d.day));
}

// The selection of a list, or the value kept from the fill when nothing is selected.
int Selected(const QComboBox* c, int kept) {
  // A block may hold a code that the list lacks. The list then has no selection, and returning the
  // kept code lets an untouched save write the same code back instead of a truncated -1.
  return c->currentIndex() >= 0 ? c->currentIndex() : kept;
}

// Two digits a byte, with a leading zero so that positions stay readable: bytes 0x0A and 0xF3 give
// "0AF3".
QString UpperHex(const std::vector<uint8_t>& bytes) {
  QString s;
  for (uint8_t b : bytes) s += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  return s;
}

// The value is narrowed to float before formatting, so the text carries no more than float
// precision.
QString AutoText(double v) {
  return QString::fromStdString(FloatToStrAuto(static_cast<float>(v)));
}

}  // namespace

// ---- TRParamFrame ------------------------------------------------------------------------------------

TRParamFrame::TRParamFrame(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent)
    : QFrame(parent),
      Owner(owner),
      NKan(owner != nullptr ? owner->Channel() : 0),
      Config(owner != nullptr ? owner->Config() : nullptr),
      readOnly_(readOnly) {
  // The label is created here but placed by each concrete frame in its own layout. A null owner
  // leaves Config null, so code that reads Config has to test it first.
  LIdent = new QLabel(this);
  LIdent->setObjectName(QStringLiteral("LIdent"));
  LIdent->setFrameShape(QFrame::Box);
  LIdent->setAlignment(Qt::AlignCenter);
  LIdent->setMinimumHeight(26);
}

// Layout() is supplied by the concrete frame, so two blocks are compared according to that frame's
// format.
bool TRParamFrame::SameBlocks(const ServiceInfoBytes& a, const ServiceInfoBytes& b) const {
  return SameServiceInfo(Layout(), a, b);
}

// Reaches the concrete frame through Fill and Empty, so it must run from the concrete constructor
// once the widgets exist. In the base constructor those calls would not yet reach the derived
// class.
void TRParamFrame::FillFromOwner() {
  if (Owner != nullptr && Owner->TransducerIdentified()) {
    Fill(Owner->ServiceInfo());
  } else {
    // Empty leaves LIdent alone, so the "not connected" text has to be set separately. Fill needs
    // no such step because it ends by showing the identifier.
    Empty();
    ShowNotConnected();
  }
  ApplyReadOnly();
}

// Sets size and colour as well as text because ShowNotConnected uses the same label with a small
// red font. Whichever of the two ran last must leave nothing of the other's look.
void TRParamFrame::ShowIdent(const std::vector<uint8_t>& bytes) {
  QFont f = LIdent->font();
  f.setPointSize(12);
  LIdent->setFont(f);
  LIdent->setStyleSheet(QStringLiteral("color: navy;"));
  LIdent->setText(UpperHex(bytes));
}

void TRParamFrame::ShowNotConnected() {
  QFont f = LIdent->font();
  f.setPointSize(8);
  LIdent->setFont(f);
  LIdent->setStyleSheet(QStringLiteral("color: red;"));
  LIdent->setText(QStringLiteral("Датчик не подключен"));
}

// Line edits become read-only but stay enabled, so their text can still be selected and copied;
// TNumberEdit is a QLineEdit and takes this branch too. Grids, lists, dates and check boxes are
// disabled. Nothing here enables a widget again.
void TRParamFrame::ApplyReadOnly() {
  if (!readOnly_) return;
  for (QWidget* w : values_) {
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
      line->setReadOnly(true);
    } else if (auto* grid = qobject_cast<QTableWidget*>(w)) {
      grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
      grid->setEnabled(false);
    } else {
      w->setEnabled(false);
    }
  }
}

// Returns false in every case, so a check can end with "return Refuse(...)". The message is kept
// in refusal_ as well as shown.
bool TRParamFrame::Refuse(QWidget* field, const QString& caption, const QString& text,
                          const QString& allowed) {
  // The three-argument arg() substitutes in one pass. Chained calls would treat a "%2" typed by
  // the user as a place marker.
  refusal_ = QStringLiteral("Недопустимое значение \"%1\" в поле \"%2\" (допустимо: %3)")
                 .arg(text, caption, allowed);
  // Focus moves before the message opens, so the user is back at the refused field when the box
  // closes.
  if (field != nullptr) field->setFocus();
  QWidget* top = window();
  platform::ShowMessage(this, QMessageBox::Warning, top != nullptr ? top->windowTitle() : QString(),
                        refusal_);
  return false;
}

// Writes out just on success; after a refusal the caller's variable keeps its old value. The
// message names the limits held by the edit itself, so they cannot drift from those given at
// construction.
bool TRParamFrame::TakeNumber(TNumberEdit* edit, const QString& caption, int64_t& out) {
  const std::optional<int64_t> v = edit->Take();
  if (!v) {
    return Refuse(edit, caption, edit->text(), QStringLiteral("%1..%2").arg(edit->Min()).arg(edit->Max()));
  }
  out = *v;
  return true;
}

// Reads a whole number between lo and hi, both included, ignoring spaces around it. With limits 0
// and 15, " 12 " gives 12, while an empty cell, "1.5" and "16" are refused. The cell must already
// have an item.
bool TRParamFrame::TakeCell(QTableWidget* grid, int row, int column, const QString& caption, int lo, int hi,
                            int& out) {
  const QString text = grid->item(row, column)->text().trimmed();
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v < lo || v > hi) {
    // The grid receives the focus as a whole, so the refused cell has to be made current for the
    // user to find it.
    grid->setCurrentCell(row, column);
    return Refuse(grid, caption, text, QStringLiteral("%1..%2").arg(lo).arg(hi));
  }
  out = v;
  return true;
}

// The conversion to bytes is itself the check: a date that EncodeCalibrationDate cannot express is
// refused.
bool TRParamFrame::TakeDate(QDateEdit* edit, const QString& caption, CalibrationDateBytes& out) {
  const QDate d = edit->date();
  if (!EncodeCalibrationDate(CalendarDate{d.year(), d.month(), d.day()}, out))
    return Refuse(edit, caption, platform::ShortDateText(d), QStringLiteral("2000..2255"));
  return true;
}

// Creates the three fields but does not place them; the caller adds them to its layout. speedMax
// must fit the speed member of the caller's block: 255 where it is cast to uint8_t, 65535 where it
// is cast to uint16_t. The teeth limit of 65535 likewise fits uint16_t.
TRParamFrame::CommonFields TRParamFrame::MakeCommonFields(int64_t speedMax) {
  return {Value(new TNumberEdit(this, QStringLiteral("E_Zub"), 0, 65535, 0)),
          Value(new TNumberEdit(this, QStringLiteral("E_MaxSkor"), 0, speedMax, 0)), Value(MakeDate(this))};
}

// The && chain stops at the first refusal, so the user sees one message at a time. Outputs taken
// before that point are already written, so callers pass locals or a decoded copy, not the block
// itself.
bool TRParamFrame::TakeCommonFields(TNumberEdit* teeth, TNumberEdit* speed, QDateEdit* date,
                                    int64_t& teethOut, int64_t& speedOut, CalibrationDateBytes& dateOut) {
  return TakeNumber(teeth, QStringLiteral("Количество зубьев"), teethOut) &&
         TakeNumber(speed, QStringLiteral("Максимальная скорость / 100"), speedOut) &&
         TakeDate(date, QStringLiteral("Дата поверки (калибровки)"), dateOut);
}

// ---- TRParamTrSingle ---------------------------------------------------------------------------------

QString TRParamTrSingle::DegreeText(int degree, bool moment) {
  // The shared degree texts are worded for force. For a moment, an "N" followed by spaces and a
  // bracket becomes "Nm" with two spaces before the bracket; text without that pattern is left as
  // it is.
  QString text = Utf(DegreeCodeText(degree)).trimmed();
  if (moment) text.replace(QRegularExpression(QStringLiteral("N\\s+\\(")), QStringLiteral("Nm  ("));
  return text;
}

// Builds "-x / x" followed by the prefixed unit, where x is the nominal range for the degree and
// multiplier codes. It needs no frame state, so TRParamTrMultiV2I uses it too: moment false for
// Fz, true for Mz.
QString TRParamTrSingle::RangeText(int degree, int multiplierCode, bool moment) {
  const double x = NominalRangeOfDegree(degree, multiplierCode);
  return AutoText(-x) + QStringLiteral(" / ") + AutoText(x) + QStringLiteral(" ") +
         Utf(UnitPrefix(DegreeCodeScale(degree).prefixIndex)) +
         (moment ? QStringLiteral("Nm") : QStringLiteral("N"));
}

TRParamTrSingle::TRParamTrSingle(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent)
    : TRParamFrame(owner, readOnly, parent) {
  setObjectName(QStringLiteral("RParamTrSingle"));
  auto* grid = new QGridLayout(this);
  int row = 0;
  grid->addWidget(LIdent, row++, 0, 1, 2);
  // Puts a caption and its field on the current row and then moves on, so the order of the calls
  // is the order on screen.
  auto add = [&](const char* caption, QWidget* w) {
    grid->addWidget(Caption(this, caption), row, 0);
    grid->addWidget(w, row++, 1);
  };
  CBNazn = Value(MakeCombo(this, "CBNazn"));
  for (int p = 0; p < kPurposeCount; ++p) CBNazn->addItem(Utf(PurposeByCode(p).listText));
  add("Назначение датчика", CBNazn);
  CBTip = Value(MakeCombo(this, "CBTip"));
  add("Тип датчика", CBTip);
  CBRazmernost = Value(MakeCombo(this, "CBRazmernost"));
  add("Степень результата измерения", CBRazmernost);
  CBMnogitel = Value(MakeCombo(this, "CBMnogitel"));
  FillMultiplierList(CBMnogitel);
  add("Множитель измеряемой величины", CBMnogitel);
  // Derived from the degree, the multiplier and the purpose by Refresh; it is never read back when
  // the block is built.
  E_Diapazon = MakeLine(this, "E_Diapazon", true);
  add("Диапазон значений", E_Diapazon);
  ENomer = Value(MakeLine(this, "ENomer"));
  // The serial number is one byte written in hexadecimal, hence two characters.
  ENomer->setMaxLength(2);
  add("Порядковый номер датчика (16 с/с)", ENomer);
  E_KorrektPlus = Value(new TNumberEdit(this, QStringLiteral("E_KorrektPlus"), 0, 255, 0));
  add("Коррекция чувствительности \"+\"", E_KorrektPlus);
  E_KorrektMinus = Value(new TNumberEdit(this, QStringLiteral("E_KorrektMinus"), 0, 255, 0));
  add("Коррекция чувствительности \"-\"", E_KorrektMinus);
  E_KorrektRough = Value(new TNumberEdit(this, QStringLiteral("E_KorrektRough"), 0, 255, 0));
  add("Грубая коррекция чувствительности", E_KorrektRough);
  // The speed is stored through a cast to uint8_t, so the limit must stay at 255 here.
  const CommonFields common = MakeCommonFields(255);
  E_Zub = common.teeth, E_MaxSkor = common.speed, DateTimePicker1 = common.date;
  add("Количество зубьев", E_Zub);
  add("Максимальная скорость / 100", E_MaxSkor);
  add("Дата поверки (калибровки)", DateTimePicker1);
  E_SlugInf = Value(MakeLine(this, "E_SlugInf"));
  add("Дополнительная информация", E_SlugInf);
  CB_BackupCopy = Value(new QCheckBox(QStringLiteral("Есть резервная копия"), this));
  CB_BackupCopy->setObjectName(QStringLiteral("CB_BackupCopy"));
  grid->addWidget(CB_BackupCopy, row++, 1);
  grid->setRowStretch(row, 1);

  // Connected after the lists have been filled, because adding the first item to an empty combo
  // box changes its index and would call the handlers while the form is half built.
  connect(CBNazn, &QComboBox::currentIndexChanged, this, [this] { CBNaznChange(); });
  connect(CBRazmernost, &QComboBox::currentIndexChanged, this, [this] { CodesChange(); });
  connect(CBMnogitel, &QComboBox::currentIndexChanged, this, [this] { CodesChange(); });
  // textEdited fires for typing but not for setText, so filling the field from code does not come
  // back here.
  connect(ENomer, &QLineEdit::textEdited, this, [this] { CodesChange(); });
  FillFromOwner();
  // Fill sets this state itself, but Empty merely clears backupEditable_. This line covers a frame
  // opened without a transducer.
  if (!backupEditable_) CB_BackupCopy->setEnabled(false);
}

// Item index equals type code, and the code is repeated in the text: entry 2 reads "2  (name)".
// The list depends on the purpose, so a type index means nothing without it. Clearing drops the
// selection, and callers must set it again.
void TRParamTrSingle::FillTypes(int purpose) {
  CBTip->clear();
  const auto names = SingleTransducerTypeNames(purpose);
  for (size_t i = 0; i < names.size(); ++i)
    CBTip->addItem(QString::number(i) + QStringLiteral("  (") + Utf(names[i]) + QStringLiteral(")"));
}

// The degree code takes four bits, so sixteen items cover every value it can have. As in
// FillTypes, the caller has to restore the selection.
void TRParamTrSingle::FillDegrees(bool moment) {
  CBRazmernost->clear();
  for (int d = 0; d < 16; ++d) CBRazmernost->addItem(DegreeText(d, moment));
}

// Copies the raw bytes first, since Refresh and SlugInfExtraction fall back on them for codes the
// lists cannot show. The purpose is set before the type because it decides which type list is
// loaded.
void TRParamTrSingle::Fill(ServiceInfoView block) {
  filling_ = true;
  std::copy(block.begin(), block.end(), filled_.begin());
  const SingleServiceInfo info = DecodeSingleServiceInfo(block);
  // An unknown purpose is shown as no selection, while the type list falls back to that of purpose
  // 0. The original code survives in the high half of filled_[0].
  const int purpose = IsKnownPurpose(info.purpose) ? info.purpose : -1;
  CBNazn->setCurrentIndex(purpose);
  FillTypes(std::max(purpose, 0));
  CBTip->setCurrentIndex(info.type < CBTip->count() ? info.type : -1);
  // Purpose 0 is the one measured in Nm; the others use N. CBNaznChange and Refresh apply the same
  // rule.
  FillDegrees(info.purpose == 0);
  CBRazmernost->setCurrentIndex(info.code.degree);
  CBMnogitel->setCurrentIndex(info.code.multiplier < kMultiplierCodeCount ? info.code.multiplier : -1);
  ENomer->setText(QStringLiteral("%1").arg(info.serial, 2, 16, QLatin1Char('0')).toUpper());
  E_KorrektPlus->SetValue(info.correctionPlus);
  E_KorrektMinus->SetValue(info.correctionMinus);
  E_KorrektRough->SetValue(info.correctionRough);
  E_Zub->SetValue(info.teeth);
  E_MaxSkor->SetValue(info.maxSpeed100);
  SetDate(DateTimePicker1, info.date);
  E_SlugInf->setText(QString::fromStdString(info.AdditionalInfo()));
  backupEditable_ = info.BackupMarkEditable();
  CB_BackupCopy->setChecked(info.HasBackupCopy());
  // The mark can be changed when the block allows it and the frame is not read-only.
  // SlugInfExtraction tests backupEditable_ again and does not rely on the widget state.
  CB_BackupCopy->setEnabled(backupEditable_ && !ReadOnly());
  filling_ = false;
  // The handlers were silent during the fill, so the range and the identifier are computed once
  // here from the finished state.
  Refresh();
}

// filling_ is needed here too: resetting the lists would otherwise trigger Refresh, which would
// put a range and an identifier back into a form that is meant to be blank.
void TRParamTrSingle::Empty() {
  filling_ = true;
  filled_ = {};
  CBNazn->setCurrentIndex(-1);
  CBTip->clear();
  FillDegrees(false);
  CBRazmernost->setCurrentIndex(-1);
  CBMnogitel->setCurrentIndex(-1);
  for (QLineEdit* e : {E_Diapazon, ENomer, static_cast<QLineEdit*>(E_KorrektPlus),
                       static_cast<QLineEdit*>(E_KorrektMinus), static_cast<QLineEdit*>(E_KorrektRough),
                       static_cast<QLineEdit*>(E_Zub), static_cast<QLineEdit*>(E_MaxSkor), E_SlugInf})
    e->clear();
  DateTimePicker1->setDate(kEmptyDate);
  CB_BackupCopy->setChecked(false);
  backupEditable_ = false;
  filling_ = false;
}

// A new purpose changes both the type list and the unit of the degree list, so the old selections
// no longer apply. The first type and degree 0 are chosen; the multiplier stays.
void TRParamTrSingle::CBNaznChange() {
  if (filling_) return;
  const int purpose = std::max(CBNazn->currentIndex(), 0);
  // Clearing and refilling CBRazmernost changes its index several times. The flag holds back
  // CodesChange until both lists are consistent, and Refresh then runs once.
  filling_ = true;
  FillTypes(purpose);
  CBTip->setCurrentIndex(CBTip->count() > 0 ? 0 : -1);
  FillDegrees(purpose == 0);
  CBRazmernost->setCurrentIndex(0);
  filling_ = false;
  Refresh();
}

void TRParamTrSingle::CodesChange() {
  if (!filling_) Refresh();
}

// Recomputes the identifier and the range from the widgets, without touching the block. Each byte
// joins two four-bit codes: purpose 2 with type 5 gives 0x25, shown as "25". An unreadable serial
// number is replaced by the one last filled.
void TRParamTrSingle::Refresh() {
  const int purpose = Selected(CBNazn, filled_[0] >> 4);
  const int type = Selected(CBTip, filled_[0] & 0x0F);
  const int degree = Selected(CBRazmernost, filled_[1] >> 4);
  const int multiplier = Selected(CBMnogitel, filled_[1] & 0x0F);
  bool ok = false;
  const int serial = ENomer->text().toInt(&ok, 16);
  ShowIdent({static_cast<uint8_t>((purpose & 0x0F) << 4 | (type & 0x0F)),
             static_cast<uint8_t>((degree & 0x0F) << 4 | (multiplier & 0x0F)),
             static_cast<uint8_t>(ok ? serial : filled_[2])});
  E_Diapazon->setText(RangeText(degree, multiplier, purpose == 0));
}

// The passed block is both input and output. It is decoded first, edited as a structure and
// assigned after the last check, so a refusal leaves block, length and extraWaitMs unchanged.
bool TRParamTrSingle::SlugInfExtraction(ServiceInfoBytes& block, int32_t& length, uint32_t& extraWaitMs) {
  SingleServiceInfo info = DecodeSingleServiceInfo(block);
  // Remembered before the block is overwritten, because the extra wait depends on whether byte 13
  // changes.
  const uint8_t backupBefore = block[13];
  info.filler.fill(' ');
  info.purpose = static_cast<uint8_t>(Selected(CBNazn, filled_[0] >> 4));
  info.type = static_cast<uint8_t>(Selected(CBTip, filled_[0] & 0x0F));
  info.code.degree = static_cast<uint8_t>(Selected(CBRazmernost, filled_[1] >> 4));
  info.code.multiplier = static_cast<uint8_t>(Selected(CBMnogitel, filled_[1] & 0x0F));
  const QString serial = ENomer->text().trimmed();
  // toInt in base 16 also accepts a sign, so "-1" would be stored as 0xFF. The pattern admits one
  // or two hexadecimal digits and nothing else: "7" and "0a" pass, an empty field does not.
  if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{1,2}$")).match(serial).hasMatch())
    return Refuse(ENomer, QStringLiteral("Порядковый номер датчика (16 с/с)"), serial,
                  QStringLiteral("две шестнадцатеричные цифры"));
  info.serial = static_cast<uint8_t>(serial.toInt(nullptr, 16));
  int64_t plus = 0, minus = 0, rough = 0, teeth = 0, speed = 0;
  if (!TakeNumber(E_KorrektPlus, QStringLiteral("Коррекция чувствительности \"+\""), plus) ||
      !TakeNumber(E_KorrektMinus, QStringLiteral("Коррекция чувствительности \"-\""), minus) ||
      !TakeNumber(E_KorrektRough, QStringLiteral("Грубая коррекция чувствительности"), rough) ||
      !TakeCommonFields(E_Zub, E_MaxSkor, DateTimePicker1, teeth, speed, info.date))
    return false;
  // These casts lose nothing, since the number edits were created with limits of 255, or 65535 for
  // the teeth.
  info.correctionPlus = static_cast<uint8_t>(plus);
  info.correctionMinus = static_cast<uint8_t>(minus);
  info.correctionRough = static_cast<uint8_t>(rough);
  info.teeth = static_cast<uint16_t>(teeth);
  info.maxSpeed100 = static_cast<uint8_t>(speed);
  // When the mark is not editable, byte 13 of the last fill is kept, whatever the check box shows.
  info.backupMark =
      backupEditable_ ? (CB_BackupCopy->isChecked() ? kBackupCopyPresent : kBackupCopyAbsent) : filled_[13];
  info.SetAdditionalInfo(E_SlugInf->text().toStdString());
  block = EncodeServiceInfo(info);
  length = static_cast<int32_t>(kServiceInfoSize);
  // The additional wait is requested when the encoded mark differs from the one that came in;
  // rewriting the same mark costs no extra time.
  extraWaitMs = block[13] != backupBefore ? kBackupWaitMs : 0;
  return true;
}

// ---- TRParamTrMulti (V1, V2) -------------------------------------------------------------------------

TRParamTrMultiV1::TRParamTrMultiV1(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent)
    : TRParamTrMulti(owner, readOnly, false, parent) {
  setObjectName(QStringLiteral("RParamTrMultiV1"));
}

TRParamTrMultiV2::TRParamTrMultiV2(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent)
    : TRParamTrMulti(owner, readOnly, true, parent) {
  setObjectName(QStringLiteral("RParamTrMultiV2"));
}

QSize TRParamTrMulti::DesignedSize() const {
  return second_ ? QSize(1081, 551) : QSize(688, 527);
}

TRParamTrMulti::TRParamTrMulti(ITransducerInfoOwner* owner, bool readOnly, bool second, QWidget* parent)
    : TRParamFrame(owner, readOnly, parent),
      second_(second),
      pairs_(second ? MultiServiceInfoV2::kPairCount : MultiServiceInfoV1::kPairCount) {
  // One constructor serves both versions. second_ and pairs_ are set before the body because the
  // size of the correction grid depends on them.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LIdent);
  LTransducerType = new QLabel(this);
  LTransducerType->setObjectName(QStringLiteral("LTransducerType"));
  layout->addWidget(LTransducerType);
  // Rows: 0 component name, 1 degree, 2 multiplier, 3 upper limit, 4 lower limit. Rows 1 and 2 are
  // typed by the user; 3 and 4 are computed by RefreshLimits.
  SGIdentificationTable = Value(MakeInfoGrid(this, "SGIdentificationTable", 5, 6, 90));
  layout->addWidget(SGIdentificationTable);
  layout->addWidget(Caption(this, "Коррекция чувствительности"));
  SGSensitivityCorrectionTable = Value(MakeInfoGrid(this, "SGSensitivityCorrectionTable", 2, 6, 90));
  layout->addWidget(SGSensitivityCorrectionTable);
  layout->addWidget(Caption(this, "Взаимные поправки:"));
  // One column a pair. Rows: 0 heading, 1 corrected component, 2 correcting component, 3 signed
  // correction. The second version adds row 4, the flag for modulo addition (0 or 1).
  SGInterCorrectionTable =
      Value(MakeInfoGrid(this, "SGInterCorrectionTable", second ? 5 : 4, static_cast<int>(pairs_), 70));
  layout->addWidget(SGInterCorrectionTable);
  for (int c = 0; c < 6; ++c) {
    const QString name = QString::fromLatin1(kComponentNames[c]);
    SetFixed(SGIdentificationTable, 0, c, name);
    SetFixed(SGIdentificationTable, 3, c, QString());
    SetFixed(SGIdentificationTable, 4, c, QString());
    SetFixed(SGSensitivityCorrectionTable, 0, c, name);
  }
  for (int p = 0; p < static_cast<int>(pairs_); ++p)
    SetFixed(SGInterCorrectionTable, 0, p, QStringLiteral("Пара ") + QString::number(p + 1));

  auto* fields = new QGridLayout;
  layout->addLayout(fields);
  int row = 0;
  auto add = [&](const char* caption, QWidget* w) {
    fields->addWidget(Caption(this, caption), row, 0);
    fields->addWidget(w, row++, 1);
  };
  E_Nomer = Value(new TNumberEdit(this, QStringLiteral("E_Nomer"), 0, 255, 0));
  add("Порядковый номер датчика", E_Nomer);
  CB_TransducerType = Value(MakeCombo(this, "CB_TransducerType"));
  for (int t = 0; t < 3; ++t)
    CB_TransducerType->addItem(QString::number(t) + QStringLiteral("  (") + Utf(MultiComponentTypeName(t)) +
                               QStringLiteral(")"));
  add("Тип датчика", CB_TransducerType);
  const CommonFields common = MakeCommonFields(255);
  E_Zub = common.teeth, E_MaxSkor = common.speed, DateTimePicker1 = common.date;
  add("Количество зубьев", E_Zub);
  add("Максимальная скорость / 100", E_MaxSkor);
  add("Дата поверки (калибровки)", DateTimePicker1);
  layout->addStretch(1);

  connect(SGIdentificationTable, &QTableWidget::cellChanged, this, [this](int row, int column) {
    // RefreshLimits writes rows 3 and 4 and so raises cellChanged again. Reacting just to the
    // input rows 1 and 2 stops that from looping.
    if (filling_ || row == 0 || row > 2) return;
    RefreshLimits(column);
    RefreshIdent();
  });
  connect(E_Nomer, &QLineEdit::textEdited, this, [this] { RefreshIdent(); });
  FillFromOwner();
}

// Recomputes the two limit cells of one column. If the degree or multiplier is not a whole number,
// both are blanked, so no stale limit stays beside text still being typed. Whether the codes lie
// in 0..15 is checked later, by SlugInfExtraction.
void TRParamTrMulti::RefreshLimits(int column) {
  bool okDegree = false, okMultiplier = false;
  const int degree = SGIdentificationTable->item(1, column)->text().trimmed().toInt(&okDegree);
  const int multiplier = SGIdentificationTable->item(2, column)->text().trimmed().toInt(&okMultiplier);
  if (!okDegree || !okMultiplier) {
    SGIdentificationTable->item(3, column)->setText(QString());
    SGIdentificationTable->item(4, column)->setText(QString());
    return;
  }
  // The grid holds the degree in the multi-component coding, so it is converted before the shared
  // range function is called.
  const double x = NominalRangeOfDegree(MultiComponentDegreeToShared(degree), multiplier);
  const QString unit = Config != nullptr
                           ? QString::fromStdString(Config->Sensors[static_cast<size_t>(column)].Unit())
                           : QString();
  SGIdentificationTable->item(3, column)->setText(AutoText(x) + QStringLiteral(" ") + unit);
  SGIdentificationTable->item(4, column)->setText(AutoText(-x) + QStringLiteral(" ") + unit);
}

// Shows seven bytes: one for each component and then the serial number. Degree 3 with multiplier 5
// gives 0x35. A column with unreadable text shows its byte from the last fill, as does an
// unreadable serial number.
void TRParamTrMulti::RefreshIdent() {
  std::vector<uint8_t> id(7);
  for (int c = 0; c < 6; ++c) {
    bool ok1 = false, ok2 = false;
    const int d = SGIdentificationTable->item(1, c)->text().trimmed().toInt(&ok1);
    const int m = SGIdentificationTable->item(2, c)->text().trimmed().toInt(&ok2);
    id[static_cast<size_t>(c)] =
        ok1 && ok2 ? static_cast<uint8_t>((d & 0x0F) << 4 | (m & 0x0F)) : filled_[static_cast<size_t>(c)];
  }
  id[6] = static_cast<uint8_t>(E_Nomer->Value().value_or(filled_[6]));
  ShowIdent(id);
}

// The two versions are decoded into the same set of locals, so the widget code below is shared.
// What still differs is the number of pairs and the modulo row.
void TRParamTrMulti::Fill(ServiceInfoView block) {
  filling_ = true;
  std::copy(block.begin(), block.end(), filled_.begin());
  std::array<ComponentCode, 6> codes{};
  std::array<uint8_t, 6> sensitivity{};
  std::vector<CrossCorrection> pairs;
  uint8_t serial = 0, typeIndex = 0, speed = 0;
  uint32_t teeth = 0;
  CalibrationDateBytes date;
  if (second_) {
    const MultiServiceInfoV2 v = DecodeMultiServiceInfoV2(block);
    codes = v.components, sensitivity = v.sensitivity, pairs.assign(v.pairs.begin(), v.pairs.end());
    serial = v.serial, typeIndex = v.typeIndex, speed = v.maxSpeed100, teeth = v.teeth, date = v.date;
  } else {
    const MultiServiceInfoV1 v = DecodeMultiServiceInfoV1(block);
    codes = v.components, sensitivity = v.sensitivity, pairs.assign(v.pairs.begin(), v.pairs.end());
    // The first version stores the number of teeth as a code, so Teeth() is needed to get the
    // number; the second stores it directly.
    serial = v.serial, typeIndex = v.typeIndex, speed = v.maxSpeed100, teeth = v.Teeth(), date = v.date;
  }
  for (int c = 0; c < 6; ++c) {
    SetCell(SGIdentificationTable, 1, c, QString::number(codes[static_cast<size_t>(c)].degree));
    SetCell(SGIdentificationTable, 2, c, QString::number(codes[static_cast<size_t>(c)].multiplier));
    SetCell(SGSensitivityCorrectionTable, 1, c, QString::number(sensitivity[static_cast<size_t>(c)]));
    // Called by hand because the cellChanged handler returns early while filling_ is set.
    RefreshLimits(c);
  }
  for (size_t p = 0; p < pairs_; ++p) {
    const int col = static_cast<int>(p);
    SetCell(SGInterCorrectionTable, 1, col, QString::number(pairs[p].corrected));
    SetCell(SGInterCorrectionTable, 2, col, QString::number(pairs[p].correcting));
    SetCell(SGInterCorrectionTable, 3, col, QString::number(pairs[p].Value()));
    if (second_) SetCell(SGInterCorrectionTable, 4, col, QString::number(pairs[p].additionModulo ? 1 : 0));
  }
  E_Nomer->SetValue(serial);
  // A type index beyond the list is shown as no selection; SlugInfExtraction then writes the
  // filled byte back.
  CB_TransducerType->setCurrentIndex(typeIndex < CB_TransducerType->count() ? typeIndex : -1);
  E_Zub->SetValue(teeth);
  E_MaxSkor->SetValue(speed);
  SetDate(DateTimePicker1, date);
  // The type text comes from the channel configuration, not from the block, and stays blank
  // without one.
  LTransducerType->setText(Config != nullptr ? QString::fromStdString(Config->TransducerTypeText())
                                             : QString());
  filling_ = false;
  RefreshIdent();
}

void TRParamTrMulti::Empty() {
  filling_ = true;
  filled_ = {};
  for (QTableWidget* g : {SGIdentificationTable, SGSensitivityCorrectionTable, SGInterCorrectionTable})
    ClearEditableCells(g);
  // These rows were made by SetFixed, so ClearEditableCells has left them with their old limits.
  for (int c = 0; c < 6; ++c) {
    SGIdentificationTable->item(3, c)->setText(QString());
    SGIdentificationTable->item(4, c)->setText(QString());
  }
  E_Nomer->clear();
  CB_TransducerType->setCurrentIndex(-1);
  E_Zub->clear();
  E_MaxSkor->clear();
  DateTimePicker1->setDate(kEmptyDate);
  LTransducerType->clear();
  filling_ = false;
}

// Checks the fields first and then builds the block, so a refusal at any point leaves the caller's
// block and the other outputs as they were.
bool TRParamTrMulti::SlugInfExtraction(ServiceInfoBytes& block, int32_t& length, uint32_t& extraWaitMs) {
  const char* tag = second_ ? "TRParamTrMultiV2::SlugInfExtraction" : "TRParamTrMultiV1::SlugInfExtraction";
  std::array<ComponentCode, 6> codes{};
  std::array<uint8_t, 6> sensitivity{};
  for (int c = 0; c < 6; ++c) {
    const QString name = QString::fromLatin1(kComponentNames[c]);
    int degree = 0, multiplier = 0, s = 0;
    if (!TakeCell(SGIdentificationTable, 1, c, QStringLiteral("Степень ") + name, 0, 15, degree) ||
        !TakeCell(SGIdentificationTable, 2, c, QStringLiteral("Множитель ") + name, 0, 15, multiplier) ||
        !TakeCell(SGSensitivityCorrectionTable, 1, c, QStringLiteral("Коррекция чувствительности ") + name, 0,
                  255, s))
      return false;
    codes[static_cast<size_t>(c)] = {static_cast<uint8_t>(degree), static_cast<uint8_t>(multiplier)};
    sensitivity[static_cast<size_t>(c)] = static_cast<uint8_t>(s);
  }
  // The versions have different limits for a correction. Checking against the right one here means
  // the setters below receive values within their version's range.
  const int maxCorrection = second_ ? kMaxCorrectionV2 : kMaxCorrectionV1;
  std::vector<CrossCorrection> pairs(pairs_);
  for (size_t p = 0; p < pairs_; ++p) {
    const int col = static_cast<int>(p);
    const QString pair = QStringLiteral("Пара ") + QString::number(p + 1);
    int corrected = 0, correcting = 0, value = 0, flag = 0;
    if (!TakeCell(SGInterCorrectionTable, 1, col, pair + QStringLiteral(": корректируемая"), 0, 15,
                  corrected) ||
        !TakeCell(SGInterCorrectionTable, 2, col, pair + QStringLiteral(": корректирующая"), 0, 15,
                  correcting) ||
        !TakeCell(SGInterCorrectionTable, 3, col, pair + QStringLiteral(": поправка"), -maxCorrection,
                  maxCorrection, value) ||
        (second_ && !TakeCell(SGInterCorrectionTable, 4, col, pair + QStringLiteral(": сложение по модулю"),
                              0, 1, flag)))
      return false;
    pairs[p].corrected = static_cast<uint8_t>(corrected);
    pairs[p].correcting = static_cast<uint8_t>(correcting);
    if (second_) {
      SetCrossCorrectionV2(pairs[p], value, flag != 0);
    } else {
      SetCrossCorrectionV1(pairs[p], value);
    }
  }
  int64_t serial = 0, teeth = 0, speed = 0;
  CalibrationDateBytes date;
  if (!TakeNumber(E_Nomer, QStringLiteral("Порядковый номер датчика"), serial) ||
      !TakeCommonFields(E_Zub, E_MaxSkor, DateTimePicker1, teeth, speed, date))
    return false;
  // The type index sits at a different byte in each version: 40 in the second, 26 in the first.
  // Using the wrong one would save an unrelated byte when the list has no selection.
  const uint8_t typeKept = second_ ? filled_[40] : filled_[26];
  const uint8_t typeIndex = static_cast<uint8_t>(Selected(CB_TransducerType, typeKept));
  // The first version's code cannot express every number of teeth, so the value is encoded and
  // decoded, and refused if it comes back different. By the list in the message, 64 is accepted as
  // a multiple of 4, while 66 is not.
  if (!second_ && DecodeTeethV1(EncodeTeethV1(static_cast<uint32_t>(teeth))) != teeth)
    return Refuse(E_Zub, QStringLiteral("Количество зубьев"), E_Zub->text(),
                  QStringLiteral("0..63, кратные 4 до 252, 16 до 1008, 256 до 16128"));

  // Logs the correction packed into one byte: sign in bit 7, modulo flag in bit 6, magnitude
  // below. A negative correction of magnitude 5 is logged as 00000085, and as 000000c5 with the
  // flag set.
  auto log = [tag](const CrossCorrection& p) {
    const uint8_t b =
        static_cast<uint8_t>((p.negative ? 0x80 : 0) | (p.additionModulo ? 0x40 : 0) | p.magnitude);
    DbgPrintf(1, tag, "Это число, которое помещается в Correction = %.08x", b);
  };
  if (second_) {
    // Starting from the decoded block rather than an empty structure keeps the members that the
    // form does not set.
    MultiServiceInfoV2 v = DecodeMultiServiceInfoV2(block);
    v.components = codes, v.sensitivity = sensitivity, v.serial = static_cast<uint8_t>(serial);
    for (size_t p = 0; p < pairs_; ++p) v.pairs[p] = pairs[p], log(pairs[p]);
    v.teeth = static_cast<uint16_t>(teeth), v.typeIndex = typeIndex,
    v.maxSpeed100 = static_cast<uint8_t>(speed);
    v.date = date;
    block = EncodeServiceInfo(v);
  } else {
    MultiServiceInfoV1 v = DecodeMultiServiceInfoV1(block);
    v.components = codes, v.sensitivity = sensitivity, v.serial = static_cast<uint8_t>(serial);
    for (size_t p = 0; p < pairs_; ++p) v.pairs[p] = pairs[p], log(pairs[p]);
    // Encoding is known to be exact at this point, because the round trip above has already
    // passed.
    v.teethCode = EncodeTeethV1(static_cast<uint32_t>(teeth)), v.typeIndex = typeIndex;
    v.maxSpeed100 = static_cast<uint8_t>(speed), v.date = date;
    block = EncodeServiceInfo(v);
  }
  // Unlike the single and V2I frames, which report the full kServiceInfoSize, this one reports the
  // meaningful length of its layout.
  length = static_cast<int32_t>(MeaningfulLength(Layout()));
  extraWaitMs = 0;
  return true;
}

// ---- TRParamTrMultiV2I -------------------------------------------------------------------------------

TRParamTrMultiV2I::TRParamTrMultiV2I(ITransducerInfoOwner* owner, bool readOnly, QWidget* parent)
    : TRParamFrame(owner, readOnly, parent) {
  setObjectName(QStringLiteral("RParamTrMultiV2I"));
  auto* grid = new QGridLayout(this);
  int row = 0;
  grid->addWidget(LIdent, row++, 0, 1, 4);
  // Unlike in the other frames, this helper does not advance the row: a force field in columns 0
  // and 1 and a moment field in columns 2 and 3 share it. The caller increments row when the line
  // is complete.
  auto add = [&](const char* caption, QWidget* w, int column = 0) {
    grid->addWidget(Caption(this, caption), row, column);
    grid->addWidget(w, row, column + 1);
  };
  ETransducerType = MakeLine(this, "ETransducerType", true);
  add("Тип датчика", ETransducerType);
  ++row;
  CBDegreeOfResult1 = Value(MakeCombo(this, "CBDegreeOfResult1"));
  CBDegreeOfResult2 = Value(MakeCombo(this, "CBDegreeOfResult2"));
  // Both lists have the same sixteen codes in the same order and differ in the unit: N for Fz, Nm
  // for Mz.
  for (int d = 0; d < 16; ++d) {
    CBDegreeOfResult1->addItem(TRParamTrSingle::DegreeText(d, false));
    CBDegreeOfResult2->addItem(TRParamTrSingle::DegreeText(d, true));
  }
  add("Fz: степень результата", CBDegreeOfResult1);
  add("Mz: степень результата", CBDegreeOfResult2, 2);
  ++row;
  CBValueMultiplier1 = Value(MakeCombo(this, "CBValueMultiplier1"));
  CBValueMultiplier2 = Value(MakeCombo(this, "CBValueMultiplier2"));
  FillMultiplierList(CBValueMultiplier1);
  FillMultiplierList(CBValueMultiplier2);
  add("Fz: множитель", CBValueMultiplier1);
  add("Mz: множитель", CBValueMultiplier2, 2);
  ++row;
  EDiapazon1 = MakeLine(this, "EDiapazon1", true);
  EDiapazon2 = MakeLine(this, "EDiapazon2", true);
  add("Fz: диапазон", EDiapazon1);
  add("Mz: диапазон", EDiapazon2, 2);
  ++row;
  grid->addWidget(Caption(this, "Корректирующие коэффициенты:"), row++, 0, 1, 4);
  // Row 0 holds the headings and rows 1 to 5 the coefficients, so coefficient row r is found in
  // grid row r + 1.
  SGFValueCorrectionTable = Value(MakeInfoGrid(this, "SGFValueCorrectionTable", 6, 2, 90));
  SetFixed(SGFValueCorrectionTable, 0, 0, QStringLiteral("Fz"));
  SetFixed(SGFValueCorrectionTable, 0, 1, QStringLiteral("Mz"));
  grid->addWidget(SGFValueCorrectionTable, row++, 0, 1, 4);
  ENomer = Value(new TNumberEdit(this, QStringLiteral("ENomer"), 0, 255, 0));
  add("Порядковый номер датчика", ENomer);
  EVariant1 = Value(new TNumberEdit(this, QStringLiteral("EVariant1"), 0, 255, 0));
  add("Вариант исполнения", EVariant1, 2);
  ++row;
  // The speed is stored as uint16_t in this layout, hence the wider limit than in the other
  // frames.
  const CommonFields common = MakeCommonFields(65535);
  E_Zub = common.teeth, E_MaxSkor = common.speed, DateTimePicker1 = common.date;
  add("Количество зубьев", E_Zub);
  add("Максимальная скорость / 100", E_MaxSkor, 2);
  ++row;
  add("Дата поверки (калибровки)", DateTimePicker1);
  ++row;
  EAdditionalInfo = Value(MakeLine(this, "EAdditionalInfo"));
  add("Дополнительная информация", EAdditionalInfo);
  grid->setRowStretch(++row, 1);
  for (QComboBox* c : {CBDegreeOfResult1, CBDegreeOfResult2, CBValueMultiplier1, CBValueMultiplier2})
    connect(c, &QComboBox::currentIndexChanged, this, [this] {
      if (!filling_) Refresh();
    });
  connect(ENomer, &QLineEdit::textEdited, this, [this] { Refresh(); });
  FillFromOwner();
}

// Recomputes both ranges and the four identifier bytes: the fixed type, the force code, the moment
// code and the serial number. The two codes pack the degree into the high half, so degree 4 with
// multiplier 2 gives 0x42.
void TRParamTrMultiV2I::Refresh() {
  const int d1 = Selected(CBDegreeOfResult1, filled_[1] >> 4),
            m1 = Selected(CBValueMultiplier1, filled_[1] & 0x0F);
  const int d2 = Selected(CBDegreeOfResult2, filled_[2] >> 4),
            m2 = Selected(CBValueMultiplier2, filled_[2] & 0x0F);
  EDiapazon1->setText(TRParamTrSingle::RangeText(d1, m1, false));
  EDiapazon2->setText(TRParamTrSingle::RangeText(d2, m2, true));
  ShowIdent({kTwoComponentV2IType, static_cast<uint8_t>((d1 & 0x0F) << 4 | (m1 & 0x0F)),
             static_cast<uint8_t>((d2 & 0x0F) << 4 | (m2 & 0x0F)),
             static_cast<uint8_t>(ENomer->Value().value_or(filled_[3]))});
}

// The degree indexes are set unchecked because the lists hold all sixteen codes. The multiplier
// list may be shorter, so a code outside it becomes no selection and is kept through filled_.
void TRParamTrMultiV2I::Fill(ServiceInfoView block) {
  filling_ = true;
  std::copy(block.begin(), block.end(), filled_.begin());
  const TwoComponentServiceInfoV2I v = DecodeTwoComponentServiceInfoV2I(block);
  ETransducerType->setText(
      QStringLiteral("6 - ") +
      (Config != nullptr ? QString::fromStdString(Config->TransducerTypeText()) : QString()));
  CBDegreeOfResult1->setCurrentIndex(v.force.degree);
  CBValueMultiplier1->setCurrentIndex(v.force.multiplier < kMultiplierCodeCount ? v.force.multiplier : -1);
  CBDegreeOfResult2->setCurrentIndex(v.moment.degree);
  CBValueMultiplier2->setCurrentIndex(v.moment.multiplier < kMultiplierCodeCount ? v.moment.multiplier : -1);
  // The coefficients alternate between Fz and Mz. Index 2 * r + c takes r = 3, c = 1 to entry 7,
  // shown in grid row 4 under Mz. SlugInfExtraction uses the same formula, and the two must stay
  // in step.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 2; ++c)
      SetCell(SGFValueCorrectionTable, r + 1, c,
              QString::number(v.corrections[static_cast<size_t>(2 * r + c)]));
  ENomer->SetValue(v.serial);
  EVariant1->SetValue(v.variant);
  E_Zub->SetValue(v.teeth);
  E_MaxSkor->SetValue(v.maxSpeed100);
  SetDate(DateTimePicker1, v.date);
  EAdditionalInfo->setText(QString::fromStdString(v.AdditionalInfo()));
  filling_ = false;
  Refresh();
}

// The ranges are cleared after the lists are reset, and filling_ keeps the index changes from
// calling Refresh and writing them again.
void TRParamTrMultiV2I::Empty() {
  filling_ = true;
  filled_ = {};
  ETransducerType->clear();
  for (QComboBox* c : {CBDegreeOfResult1, CBDegreeOfResult2, CBValueMultiplier1, CBValueMultiplier2})
    c->setCurrentIndex(-1);
  EDiapazon1->clear();
  EDiapazon2->clear();
  ClearEditableCells(SGFValueCorrectionTable);
  for (QLineEdit* e : {static_cast<QLineEdit*>(ENomer), static_cast<QLineEdit*>(EVariant1),
                       static_cast<QLineEdit*>(E_Zub), static_cast<QLineEdit*>(E_MaxSkor), EAdditionalInfo})
    e->clear();
  DateTimePicker1->setDate(kEmptyDate);
  filling_ = false;
}

// Works on a decoded copy, v, including the date that TakeCommonFields writes straight into it.
// The caller's block is replaced after the last check, so a refused field leaves it intact.
bool TRParamTrMultiV2I::SlugInfExtraction(ServiceInfoBytes& block, int32_t& length, uint32_t& extraWaitMs) {
  TwoComponentServiceInfoV2I v = DecodeTwoComponentServiceInfoV2I(block);
  std::array<int16_t, 10> corrections{};
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 2; ++c) {
      int value = 0;
      const QString caption = QStringLiteral("Корректирующий коэффициент %1, строка %2")
                                  .arg(c == 0 ? QStringLiteral("Fz") : QStringLiteral("Mz"))
                                  .arg(r + 1);
      // The limits are those of int16_t, so the cast below cannot change the value.
      if (!TakeCell(SGFValueCorrectionTable, r + 1, c, caption, -32768, 32767, value)) return false;
      corrections[static_cast<size_t>(2 * r + c)] = static_cast<int16_t>(value);
    }
  }
  int64_t serial = 0, variant = 0, teeth = 0, speed = 0;
  if (!TakeNumber(ENomer, QStringLiteral("Порядковый номер датчика"), serial) ||
      !TakeNumber(EVariant1, QStringLiteral("Вариант исполнения"), variant) ||
      !TakeCommonFields(E_Zub, E_MaxSkor, DateTimePicker1, teeth, speed, v.date))
    return false;
  // The type is shown but cannot be edited in this form, so the constant is written whatever the
  // incoming block held.
  v.typeIndex = kTwoComponentV2IType;
  // Members are in the order degree, multiplier. A list without a selection gives back its half of
  // the filled byte, so a multiplier code the list does not know survives a save.
  v.force = {static_cast<uint8_t>(Selected(CBDegreeOfResult1, filled_[1] >> 4)),
             static_cast<uint8_t>(Selected(CBValueMultiplier1, filled_[1] & 0x0F))};
  v.moment = {static_cast<uint8_t>(Selected(CBDegreeOfResult2, filled_[2] >> 4)),
              static_cast<uint8_t>(Selected(CBValueMultiplier2, filled_[2] & 0x0F))};
  v.serial = static_cast<uint8_t>(serial);
  v.variant = static_cast<uint8_t>(variant);
  v.teeth = static_cast<uint16_t>(teeth);
  v.maxSpeed100 = static_cast<uint16_t>(speed);
  v.corrections = corrections;
  v.SetAdditionalInfo(EAdditionalInfo->text().toStdString());
  block = EncodeServiceInfo(v);
  length = static_cast<int32_t>(kServiceInfoSize);
  extraWaitMs = 0;
  return true;
}
