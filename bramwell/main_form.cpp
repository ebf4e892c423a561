/*
 * Runs a window around one decoder: connecting, a periodic refresh of three register tables, and
 * six panels that build, send and show single MODBUS requests. Picking a kind fixes the register
 * family and table layout; connecting asks for line settings, makes the decoder and opens it on a
 * background runner. After a good opening and state check, a 500 ms timer queues map readings on
 * that runner, which also takes the panels' requests. Work functions hold copies and a shared
 * decoder reference; their results go to methods that update the widgets. CloseDecoder gives up
 * decoder and runner together.
 */
#include "bramwell/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "bramwell/map_refresh.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "decoders/q7/decoder_d38.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "links/usb_manager.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/screen_fit.h"
#include "platform/registry.h"

namespace bramwell {
namespace {

constexpr uint32_t kChannel = 1;
constexpr uint8_t kLogFlag = 1;
// Used twice: as the row height of the tables and in FillGrid's height sum. The two must agree, or
// rows are cut off with no scroll bar to reach them.
constexpr int kRowHeight = 22;
constexpr char kTurnOn[] = "Подключить";
// More than a caption: BConnectionClick compares the button's text with this one to decide between
// disconnecting and connecting.
constexpr char kTurnOff[] = "Отключить";
constexpr char kConnectTag[] = "TMainForm::BConnectionClick";

QString U(const std::string& text) {
  return QString::fromStdString(text);
}

// Pads to four lowercase hex digits, so 26 gives "001a". AnswerArrived reads such a cell back in
// base 16, so a prefix or other decoration here would have to suit that parse too.
QString Hex4(int value) {
  return QString::asprintf("%.04x", value);
}

// Indicator::Face has no case of its own and takes the default, the palette's button colour, so
// the indicator blends into the window.
const char* ColourName(Indicator indicator) {
  switch (indicator) {
    case Indicator::Lime:
      return "#00ff00";
    case Indicator::Aqua:
      return "#00ffff";
    case Indicator::Black:
      return "#000000";
    default:
      return "palette(button)";
  }
}

// Makes an empty read-only table of three columns: name, address, value. Both scroll bars are off,
// so the table has to be given its whole size: the width here, the height in FillGrid once the
// rows are known.
QTableWidget* Grid(QWidget* parent, const char* name, std::array<int, 3> widths) {
  auto* grid = new QTableWidget(0, 3, parent);
  grid->setObjectName(name);
  grid->setHorizontalHeaderLabels({U("Название"), U("Адрес"), U("Значение")});
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont font("Courier New");
  font.setBold(true);
  grid->setFont(font);
  // Frame on both sides plus the columns: for 237, 67 and 97 that is 401 pixels and twice the
  // frame width.
  int width = 2 * grid->frameWidth();
  for (int c = 0; c < 3; ++c) {
    grid->setColumnWidth(c, widths[c]);
    width += widths[c];
  }
  grid->setMinimumWidth(width);  // every column whole: the maps column is as wide as this
  return grid;
}

// Lays a grid out with names and "%.04x" addresses, keeping the value cells it already has, and
// sizes it to show every row.
void FillGrid(QTableWidget* grid, const std::vector<std::string>& names) {
  const int rows = static_cast<int>(names.size());
  // Shrinking drops the surplus rows with their items; growing adds rows whose cells are still
  // null, which is why the value cell is tested below.
  grid->setRowCount(rows);
  for (int r = 0; r < rows; ++r) {
    grid->setItem(r, 0, new QTableWidgetItem(U(names[r])));
    grid->setItem(r, 1, new QTableWidgetItem(Hex4(r)));
    if (!grid->item(r, 2)) grid->setItem(r, 2, new QTableWidgetItem());
  }
  // Header, then 23 pixels a row (22 and one for the grid line), then 2 for the frame: ten rows
  // take 232 pixels below the header.
  grid->setFixedHeight(grid->horizontalHeader()->sizeHint().height() + rows * (kRowHeight + 1) + 2);
}

// Makes the sunken field in which a request or answer frame is shown as bytes; its background is
// the one the legend gives to bytes.
QLabel* FrameText(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setFrameShape(QFrame::Panel);
  label->setFrameShadow(QFrame::Sunken);
  label->setAutoFillBackground(true);
  label->setStyleSheet("background-color: #c8fdfd;");  // 16645576 ($FDFDC8, BGR)
  QFont font = QApplication::font();
  font.setFamily("Courier New");
  font.setBold(true);
  // A point smaller than the window's text: a line of thirty bytes (sixty digits) fits the panel.
  if (font.pointSizeF() > 2) font.setPointSizeF(font.pointSizeF() - 1);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long frame wraps between its bytes instead of widening the panel; empty, it keeps a line.
  label->setWordWrap(true);
  label->setMinimumHeight(QFontMetrics(font).height() + 2 * label->frameWidth());
  return label;
}

// Marks an input as holding a word: the same green as the legend's second entry, with a bold
// fixed-width font.
void WordStyle(QWidget* w) {
  w->setStyleSheet("background-color: #c8ffc8;");  // 13172680 ($C8FFC8)
  QFont font("Courier New");
  font.setBold(true);
  w->setFont(font);
}

// A one-line text that shows as much of itself as its width allows, elided, with its whole text as
// its tool tip (the header of a 1024-pixel screen has room for most, not all, reasons).
class ElidedLine : public QLabel {
 public:
  using QLabel::QLabel;
  // Keeps the full text in whole_, because the label's own text may be a shortened copy. The size
  // hint depends on whole_, so the layout has to be told that it changed.
  void SetLine(const QString& text) {
    whole_ = text;
    setToolTip(text);
    Elide();
    updateGeometry();
  }
  // Measured on the whole text, not on the elided one now shown: otherwise a label once shortened
  // would ask for the short width and have no claim to grow back.
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(whole_) + m.left() + m.right() + 2 * margin() + 2,
            QLabel::sizeHint().height()};
  }
  // A small minimum lets the layout squeeze the label below its full text, so a long reason is
  // elided instead of forcing the window wider.
  QSize minimumSizeHint() const override {
    return {fontMetrics().horizontalAdvance(QStringLiteral("Устр…")), 0};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }

 private:
  // Cuts from whole_ afresh, never from the text on show, so widening the label brings back
  // characters that an earlier cut removed.
  void Elide() { setText(fontMetrics().elidedText(whole_, Qt::ElideRight, contentsRect().width())); }
  QString whole_;
};

// Results of Open_Short beside the completion codes of foundation/ret_codes.h: the decoder answers
// but its transducer is not connected (the decoder may be used); the last of the critical
// failures RET_CODE_IO_ERROR .. kOpenCriticalLast; the link's port or network cannot be reached.
constexpr int32_t kOpenTransducerOff = 2;
// Upper end of the critical range, itself included. ConnectDone tests the same range to word its
// message, so a change here moves both.
constexpr int32_t kOpenCriticalLast = 5;
constexpr int32_t kOpenNoNetworkAccess = 6;

// The open results after which the window goes on to the state check: success, a transducer that
// is off, and the codes that name no failure of opening (7, 8 and above RET_CODE_NO_CONNECTION).
// A negative code is a failure.
bool OpenGoesOn(int32_t code) {
  // Negative codes go first, so that the comparisons below deal with the named results alone.
  // Codes 7 and 8 match none of the refusals and pass.
  if (code < RET_CODE_OK) return false;
  const bool critical = code >= RET_CODE_IO_ERROR && code <= kOpenCriticalLast;
  return code != RET_CODE_DECODER_OFF && !critical && code != kOpenNoNetworkAccess &&
         code != RET_CODE_NO_CONNECTION;
}

// Makes the real decoder when no factory was given to the form. Type 13 has its own creation
// function, which takes no connection arguments; the other types go through the common one with
// what the dialogs gathered.
std::shared_ptr<TDecoder> MakeKindDecoder(int32_t type, DecoderParams* params,
                                          const DecoderConstructionArgs& args) {
  if (type == 13) return CreateD38Decoder(kChannel, kLogFlag, params);  // the first D38 class
  return CreateDecoderOfType(type, kChannel, kLogFlag, params, args);
}

}  // namespace

// The order is part of the saved settings: a row's position is its index in the combo box and the
// DecoderTypeIndex kept in the registry. Inserting or moving a row makes an index saved earlier
// pick another kind.
const std::array<DecoderKind, 11>& DecoderKinds() {
  // The fields of a row are the text shown, the type number given to the decoder factory, the
  // dialog that Connect opens, and the averaging factor written to the decoder's parameters.
  static const std::array<DecoderKind, 11> kinds{{
      {"Декодер D31 (RS-232)", 9, DialogKind::ComPort, 1},
      {"Декодер D34 (USB)", 10, DialogKind::None, 1},
      {"Декодер D35 (RS-485, MODBUS)", 11, DialogKind::ComPortAddress, 100},
      {"Индикатор D31 (USB)", 15, DialogKind::None, 1},
      {"Индикатор D31 (RS-232)", 16, DialogKind::ComPort, 1},
      {"Индикатор D31 (RS-485, MODBUS)", 17, DialogKind::ComPortAddress, 100},
      {"Индикатор D31 (Ethernet)", 18, DialogKind::Ethernet, 1},
      {"Индикатор S73 (CAN)", 19, DialogKind::Can, 20},
      {"Индикатор S73 (USB)", 20, DialogKind::None, 1},
      {"Декодер D38 (USB)", 13, DialogKind::None, 1},
      {"Декодер D38 (RS-485, MODBUS)", 23, DialogKind::ComPortAddress, 100},
  }};
  return kinds;
}

TMainForm::TMainForm(QWidget* parent, DecoderFactory factory)
    : QMainWindow(parent), factory_(std::move(factory)) {
  // Comes first because LoadDemoSettings sets the combo box and the window's geometry, and
  // CBDecoderTypeChange fills the tables made here.
  BuildWindow();
  // Adding items to an empty combo box selects the first one. This takes that back, so without
  // saved settings no kind is chosen and the connect button stays off.
  CBDecoderType->setCurrentIndex(-1);
  LoadDemoSettings();
  // The activated signal comes from the user's choice, not from setCurrentIndex, so a kind
  // restored from the settings needs the direct call below to lay out its tables.
  if (CBDecoderType->currentIndex() < 0)
    BConnection->setEnabled(false);
  else
    CBDecoderTypeChange();
}

// After closeEvent this second call of CloseDecoder finds no worker and returns early; it does the
// work when the window is destroyed without having been closed.
TMainForm::~TMainForm() {
  CloseDecoder();  // its close goes on after the window; the program joins it at its end
}

void TMainForm::BuildWindow() {
  setWindowTitle(U(kCaption));
  resize(1079, 794);
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* column = new QVBoxLayout(central);
  auto* header = new QHBoxLayout;
  column->addLayout(header);
  header->addWidget(new QLabel(U("Декодер"), central));
  CBDecoderType = new QComboBox(central);
  CBDecoderType->setObjectName("CBDecoderType");
  CBDecoderType->setMaxVisibleItems(10);
  for (const auto& kind : DecoderKinds()) CBDecoderType->addItem(U(kind.text));
  header->addWidget(CBDecoderType);
  BConnection = new QPushButton(U(kTurnOn), central);
  BConnection->setObjectName("BConnection");
  header->addWidget(BConnection);
  header->addWidget(new QLabel(U("Состояние адаптера"), central));
  IndicatorPanel = new QFrame(central);
  IndicatorPanel->setObjectName("IndicatorPanel");
  IndicatorPanel->setFixedSize(24, 16);
  IndicatorPanel->setFrameShape(QFrame::Panel);
  header->addWidget(IndicatorPanel);
  LDeviceState = new ElidedLine(central);
  LDeviceState->setObjectName("LDeviceState");
  LDeviceState->hide();
  header->addWidget(LDeviceState, 1);  // the room the header has left
  header->addStretch();
  SetIndicator(Indicator::Face);

  auto* body = new QHBoxLayout;
  column->addLayout(body, 1);
  auto* maps = new QGroupBox(U("Содержимое регистров"), central);
  auto* mapsColumn = new QVBoxLayout(maps);
  SGCoils = Grid(maps, "SGCoils", {237, 67, 97});
  SGHoldingRegisters = Grid(maps, "SGHoldingRegisters", {237, 67, 97});
  SGInputRegisters = Grid(maps, "SGInputRegisters", {235, 68, 98});
  // Pairs of heading and table. The tables hold the coils, the holding registers and the input
  // registers, which SetCell numbers 0, 1 and 2 in the same order.
  const std::pair<const char*, QTableWidget*> mapPanels[] = {
      {"1. Регистры флагов (чтение и запись)", SGCoils},
      {"2. Регистры хранения (чтение и запись)", SGHoldingRegisters},
      {"3. Регистры ввода (только чтение)", SGInputRegisters}};
  for (const auto& [caption, grid] : mapPanels) {
    auto* panel = new QGroupBox(U(caption), maps);
    panel->setCheckable(true);  // unchecked: collapsed
    panel->setChecked(true);
    auto* l = new QVBoxLayout(panel);
    l->addWidget(grid);
    QTableWidget* g = grid;
    // A checkable group only disables its contents when unchecked; hiding the table as well is
    // what lets the panel shrink to its heading.
    connect(panel, &QGroupBox::toggled, g, &QWidget::setVisible);
    mapsColumn->addWidget(panel);
  }
  mapsColumn->addStretch();
  auto* mapsScroll = new QScrollArea(central);
  mapsScroll->setWidget(maps);
  mapsScroll->setWidgetResizable(true);
  // The maps as wide as their tables; the commands, whose frames are long, take the rest.
  mapsScroll->setMinimumWidth(maps->sizeHint().width() + mapsScroll->verticalScrollBar()->sizeHint().width() +
                              2 * mapsScroll->frameWidth());
  mapsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->addWidget(mapsScroll, 0);

  auto* commands = new QGroupBox(U("Команды декодера"), central);
  auto* commandsColumn = new QVBoxLayout(commands);
  auto* legend = new QHBoxLayout;
  auto* bytes = new QLabel(U("Байты"), commands);
  bytes->setStyleSheet("background-color: #c8fdfd;");
  auto* words = new QLabel(U("Слова"), commands);
  words->setStyleSheet("background-color: #c8ffc8;");
  legend->addWidget(bytes);
  legend->addWidget(words);
  legend->addStretch();
  commandsColumn->addLayout(legend);
  CommandGroup = new QWidget(commands);
  CommandGroup->setObjectName("CommandGroup");
  BuildPanels(CommandGroup);
  // Two levels keep the commands off: this group, enabled when a decoder has been made, and the
  // single panels, enabled when the connection is confirmed. Later disconnects switch the panels
  // alone.
  CommandGroup->setEnabled(false);
  auto* commandsScroll = new QScrollArea(commands);
  commandsScroll->setWidget(CommandGroup);
  commandsScroll->setWidgetResizable(true);
  commandsColumn->addWidget(commandsScroll);
  body->addWidget(commands, 1);

  platform::FitOnScreen(this);  // the designed size where the screen has room for it

  // Sets the period without starting the timer; ConnectDone starts it after a good opening.
  MemoryUpdateTimer.setInterval(500);
  connect(&MemoryUpdateTimer, &QTimer::timeout, this, [this] { MemoryUpdateTimerTimer(); });
  connect(CBDecoderType, qOverload<int>(&QComboBox::activated), this, [this] { CBDecoderTypeChange(); });
  connect(BConnection, &QPushButton::clicked, this, [this] { BConnectionClick(); });
}

// Builds the six command panels from one table. The parts a command does not need are not made, so
// address, count, coil value, value fields and second answer line are tested for null wherever
// panels are handled alike.
void TMainForm::BuildPanels(QWidget* parent) {
  struct Design {
    Panel id;
    const char* caption;
    const char* suffix;
  };
  const Design designs[] = {
      {Panel::Coil, "Команда ForceSingleCoil - запись значения одного флага (5)", "5"},
      {Panel::Register, "Команда PresetSingleRegister - запись значения в один регистр хранения (6)", "6"},
      {Panel::Registers,
       "Команда PresetMultipleRegisters - запись значений в несколько регистров хранения (16)", "16"},
      {Panel::Holding, "Команда ReadHoldingRegisters - чтение значений из нескольких регистров хранения (3)",
       "3"},
      {Panel::Input, "Команда ReadInputRegisters - чтение значений из нескольких регистров ввода (4)", "4"},
      {Panel::SlaveId, "Команда ReportSlaveID - чтение информации об устройстве (17)", "17"},
  };
  auto* column = new QVBoxLayout(parent);
  for (size_t i = 0; i < 6; ++i) {
    const Design& d = designs[i];
    // The signal handlers below capture this reference, so the elements of panels_ must keep their
    // place in memory as long as the widgets live.
    CommandPanel& p = panels_[i];
    p.id = d.id;
    const QString s = d.suffix;
    // The command's caption heads the panel and wraps: as a group title it would make every
    // panel as wide as its caption, wider than the window's half.
    p.box = new QGroupBox(parent);
    p.box->setObjectName("Panel" + s);
    p.box->setEnabled(false);
    auto* grid = new QVBoxLayout(p.box);
    auto* caption = new QLabel(U(d.caption), p.box);
    caption->setObjectName("LCaption" + s);
    caption->setWordWrap(true);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    grid->addWidget(caption);
    auto* inputs = new QHBoxLayout;
    grid->addLayout(inputs);
    if (d.id != Panel::SlaveId) {
      p.address = new QComboBox(p.box);
      p.address->setObjectName("CBAddress" + s);
      WordStyle(p.address);
      inputs->addWidget(new QLabel(U("Адрес"), p.box));
      inputs->addWidget(p.address);
      // This signal also fires when code changes the index. Places that refill or reset the list
      // therefore block it, or PanelChanged would run as if the user had chosen.
      connect(p.address, &QComboBox::currentIndexChanged, this, [this, &p] { PanelChanged(p); });
    }
    if (d.id == Panel::Coil) {
      p.coilValue = new QComboBox(p.box);
      p.coilValue->setObjectName("CBValue5");
      p.coilValue->addItems({"0", "1"});
      WordStyle(p.coilValue);
      inputs->addWidget(p.coilValue);
      connect(p.coilValue, &QComboBox::currentIndexChanged, this, [this, &p] { PanelChanged(p); });
    }
    if (d.id == Panel::Registers || d.id == Panel::Holding || d.id == Panel::Input) {
      p.count = new QLineEdit("1", p.box);
      p.count->setObjectName("ECount" + s);
      // Two digits for input registers and one for the other two commands. This limits the typing
      // only; whether the number is acceptable is decided by BuildRequest.
      p.count->setMaxLength(d.id == Panel::Input ? 2 : 1);
      // With no validator, text that is not a number can be typed, so ShowRequest and BuildRequest
      // both have to cope with it.
      p.count->setValidator(nullptr);
      inputs->addWidget(new QLabel(U("Количество"), p.box));
      inputs->addWidget(p.count);
      connect(p.count, &QLineEdit::textChanged, this, [this, &p] { PanelChanged(p); });
    }
    // One value field for a single register, five for several registers, none for the rest.
    const int valueFields = d.id == Panel::Register ? 1 : d.id == Panel::Registers ? 5 : 0;
    for (int v = 0; v < valueFields; ++v) {
      p.values[v] = new QLineEdit("0000", p.box);
      p.values[v]->setObjectName(d.id == Panel::Register ? QString("EValue6")
                                                         : QString("EValue16_%1").arg(v + 1));
      p.values[v]->setMaxLength(4);
      WordStyle(p.values[v]);
      inputs->addWidget(p.values[v]);
      // The count starts at "1", so one field shows at first; ShowRequest reveals more as the
      // count grows.
      if (v > 0) p.values[v]->hide();
      connect(p.values[v], &QLineEdit::textChanged, this, [this, &p] { PanelChanged(p); });
    }
    inputs->addStretch();
    auto* requestRow = new QHBoxLayout;
    requestRow->addWidget(new QLabel(U("Запрос:"), p.box));
    // The temporary byte array lives until the end of this statement, long enough because
    // FrameText copies the name into a QString before it returns.
    p.request = FrameText(p.box, ("STRequest" + s).toUtf8().constData());
    requestRow->addWidget(p.request, 1);
    grid->addLayout(requestRow);
    auto* answerRow = new QVBoxLayout;
    // Reading input registers and reporting the device have a second answer line; for the other
    // commands answer2 is not created.
    const bool twoLines = d.id == Panel::Input || d.id == Panel::SlaveId;
    p.answer1 = FrameText(p.box, (twoLines ? "STAnswer" + s + "_1" : "STAnswer" + s).toUtf8().constData());
    answerRow->addWidget(new QLabel(U("Ответ:"), p.box));
    answerRow->addWidget(p.answer1);
    if (twoLines) {
      p.answer2 = FrameText(p.box, ("STAnswer" + s + "_2").toUtf8().constData());
      answerRow->addWidget(p.answer2);
    }
    grid->addLayout(answerRow);
    auto* buttons = new QHBoxLayout;
    p.clear = new QPushButton(U("Очистить"), p.box);
    p.clear->setObjectName("BClear" + s);
    p.execute = new QPushButton(U("Выполнить"), p.box);
    p.execute->setObjectName("BExecute" + s);
    buttons->addStretch();
    buttons->addWidget(p.clear);
    buttons->addWidget(p.execute);
    grid->addLayout(buttons);
    // Copied out because d refers to the local table, which is gone when a button is pressed.
    const Panel id = d.id;
    connect(p.execute, &QPushButton::clicked, this, [this, id] { Execute(id); });
    connect(p.clear, &QPushButton::clicked, this, [this, id] { Clear(id); });
    column->addWidget(p.box);
  }
  column->addStretch();
}

// Looks the panel up by its id, not by position, so the order of the design table is free. An id
// that matched nothing would give the first panel, never a null.
CommandPanel& TMainForm::PanelOf(Panel panel) {
  for (auto& p : panels_)
    if (p.id == panel) return p;
  return panels_[0];
}

// Having no worker counts as idle: then there is no request that could be under way.
bool TMainForm::WorkerIdle() const {
  return !worker_ || worker_->Idle();
}

void TMainForm::SetIndicator(Indicator indicator) {
  indicator_ = indicator;
  IndicatorPanel->setStyleSheet(QString("background-color: %1;").arg(ColourName(indicator)));
}

void TMainForm::SetPanelsEnabled(bool enabled) {
  for (auto& p : panels_) p.box->setEnabled(enabled);
}

// The flag is up as long as the box is shown, and MemoryUpdateTimerTimer skips its ticks
// meanwhile. Without it, a device that keeps failing its reads could pile one box on another.
void TMainForm::Warn(const QString& text) {
  boxOpen_ = true;
  platform::ShowMessage(this, QMessageBox::Warning, U(kCaption), text);
  boxOpen_ = false;
}

// ---- register maps ------------------------------------------------------------------------------

void TMainForm::LayoutSingleMemoryMap() {
  LayoutMemoryMapOf(MapFamily::Single);
}

void TMainForm::LayoutMultipleMemoryMap() {
  LayoutMemoryMapOf(MapFamily::Multiple);
}

void TMainForm::LayoutD43MemoryMap() {
  LayoutMemoryMapOf(MapFamily::D43);
}

// Runs on a change of kind and again when a reading shows that the float layout has flipped,
// because the input register names depend on both.
void TMainForm::LayoutMemoryMap() {
  switch (family_) {
    case MapFamily::Single:
      LayoutSingleMemoryMap();
      break;
    case MapFamily::Multiple:
      LayoutMultipleMemoryMap();
      break;
    case MapFamily::D43:
      LayoutD43MemoryMap();
      break;
  }
}

void TMainForm::LayoutMemoryMapOf(MapFamily family) {
  // Set before the address lists are filled, as it gives the length of the input one. InputOf and
  // the timer's reading use the same count, so panels and table agree on the range.
  inputCount_ = InputCount(family);
  FillGrid(SGCoils, CoilNames(family));
  FillGrid(SGHoldingRegisters, HoldingNames());
  FillGrid(SGInputRegisters, InputNames(family, floatLayout_));
  for (auto& p : panels_) {
    if (!p.address) continue;
    const int entries = p.id == Panel::Coil ? kCoilCount : p.id == Panel::Input ? inputCount_ : kHoldingCount;
    // Clearing and refilling change the current index. Unblocked, that would call PanelChanged and
    // use up the panel's firstChange before the user has touched it.
    QSignalBlocker block(p.address);
    p.address->clear();
    for (int i = 0; i < entries; ++i) p.address->addItem(Hex4(i));
    // The first item added became current by itself; this leaves the address empty after a layout.
    // A panel's earlier choice is lost here too.
    p.address->setCurrentIndex(-1);
  }
}

// Rows count from 1, so row 1 is the cell at address 0000. Rows outside the table are ignored,
// which lets answers and readings be applied without checking the current layout first.
void TMainForm::SetCell(int grid, int row, const QString& text) {
  QTableWidget* g = grid == 0 ? SGCoils : grid == 1 ? SGHoldingRegisters : SGInputRegisters;
  if (row < 1 || row > g->rowCount()) return;
  if (auto* item = g->item(row - 1, 2)) item->setText(text);
}

// ---- kind, connection ---------------------------------------------------------------------------

void TMainForm::CBDecoderTypeChange() {
  const int index = CBDecoderType->currentIndex();
  if (index < 0 || index >= static_cast<int>(DecoderKinds().size())) return;
  // Kept apart from the combo box index because the request and answer texts take their framing
  // from it.
  decoderType_ = DecoderKinds()[index].type;
  family_ = FamilyOfType(decoderType_);
  LayoutMemoryMap();
  BConnection->setEnabled(true);
  SetIndicator(Indicator::Face);
}

void TMainForm::BConnectionClick() {
  if (BConnection->text() == U(kTurnOff))
    Disconnect();
  else
    Connect();
}

// Runs on the window's thread up to the queued opening: dialog, decoder, byte order probe,
// listener, worker. A cancelled dialog or a decoder that could not be made ends it early;
// otherwise ConnectDone finishes the job.
void TMainForm::Connect() {
  const int index = CBDecoderType->currentIndex();
  // A decoder or worker still held means that a connection exists or is being opened, and a second
  // one must not replace it.
  if (index < 0 || decoder_ || worker_) return;
  const DecoderKind& kind = DecoderKinds()[index];
  // A new record for each attempt. The decoder is given a bare pointer to it, so the record has to
  // outlive the decoder; CloseDecoder takes care of that.
  params_ = std::make_shared<DecoderParams>();
  params_->AveragingFactor = kind.averaging;
  params_->DecoderType = static_cast<uint8_t>(kind.type);
  DecoderConstructionArgs args;
  // Enough for a cancelled dialog: neither decoder nor worker exists yet, so there is nothing to
  // close, only the window's idle state to show.
  auto cancelled = [this] { ShowDisconnected(); };
  // The dialogs edit copies; the form takes them over only on OK.
  switch (kind.dialog) {
    case DialogKind::ComPort:
    case DialogKind::ComPortAddress: {
      LineSettings line{ComPortSpeed, 8, ComPortParity, ComPortStopBits};
      uint32_t port = ComPortNumber;
      uint32_t address = MODBUS_DeviceAddress;
      // The address pointer is null for kinds without a MODBUS address, and the saved address is
      // then left as it was.
      TFComPortDialog dialog(this, kind.type, kind.dialog == DialogKind::ComPortAddress ? &address : nullptr,
                             &line, &port);
      if (platform::RunModal(dialog) != QDialog::Accepted) return cancelled();
      ComPortSpeed = line.speed;
      ComPortParity = line.parity;
      ComPortStopBits = line.stopBits;
      ComPortNumber = port;
      if (kind.dialog == DialogKind::ComPortAddress) MODBUS_DeviceAddress = address;
      args.ComPortNumber = static_cast<uint8_t>(ComPortNumber);
      args.ModbusDeviceAddress = static_cast<uint8_t>(MODBUS_DeviceAddress);
      args.PortSettings.Speed = ComPortSpeed;
      args.PortSettings.DataBits = 8;
      args.PortSettings.Parity = static_cast<uint8_t>(ComPortParity);
      // The form keeps stop bits as 0 or 1, and the port settings take 0 or 2: a choice of 1
      // becomes 2, and 0 stays 0.
      args.PortSettings.StopBits = static_cast<uint8_t>(ComPortStopBits == 1 ? 2 : 0);
      break;
    }
    case DialogKind::Ethernet: {
      uint8_t protocol = 0;
      uint32_t port = ServerBasePortNumber;
      std::string server = ServerAddress;
      TFEthernetDialog dialog(this, &protocol, &port, &server);
      if (platform::RunModal(dialog) != QDialog::Accepted) return cancelled();
      ServerAddress = server;
      ServerBasePortNumber = port;
      // The protocol travels in the decoder's parameter record, while address and port go into the
      // construction arguments. It starts at 0 for each dialog and is not remembered by the form.
      params_->EthernetProtocolType = protocol;
      args.ServerAddress = ServerAddress;
      args.ServerBasePortNumber = ServerBasePortNumber;
      break;
    }
    case DialogKind::Can: {
      // The port is the same ComPortNumber that the serial kinds use, so a choice made here is
      // offered there too. It is saved on closing; message id, filter and bit rate last as long as
      // the form.
      uint32_t id = MessageID, filter = AcceptanceFilter, rate = CANBitRate, port = ComPortNumber;
      TFCANDialog dialog(this, &id, &filter, &rate, &port);
      if (platform::RunModal(dialog) != QDialog::Accepted) return cancelled();
      MessageID = id;
      AcceptanceFilter = filter;
      CANBitRate = rate;
      ComPortNumber = port;
      args.MessageID = MessageID;
      args.AcceptanceFilter = AcceptanceFilter;
      args.CANBaudRate = CANBitRate;
      args.ComPortNumber = static_cast<uint8_t>(ComPortNumber);
      break;
    }
    case DialogKind::None:
      // Fetched once, at the first real USB connection, and kept across reconnects until
      // closeEvent closes it. A factory given to the form does without it.
      if (!factory_ && !usbManager_) usbManager_ = GetUsbManager(kLogFlag);
      break;
  }
  decoder_ = factory_ ? factory_(kind.type, params_.get()) : MakeKindDecoder(kind.type, params_.get(), args);
  // No worker has been made at this point, so CloseDecoder, called from ConnectFailed, just lets
  // go of the parameter record.
  if (!decoder_) {
    DbgPrintf(kLogFlag, kConnectTag, "Декодер не создан DecoderType=%d на канале %u", kind.type, kChannel);
    ConnectFailed(QStringLiteral("декодер не создан"));
    return;
  }
  CommandGroup->setEnabled(true);
  // Off until ConnectDone, so the opening can be neither repeated nor interrupted by the button;
  // the kind is locked as well, because the later steps read it from the combo box.
  BConnection->setEnabled(false);
  CBDecoderType->setEnabled(false);
  // Finds out whether this decoder swaps the bytes of a word by letting it convert a known one. If
  // 0x0102 comes back as 0x0201, swapWords_ is true; if it is unchanged, false. Requests, map
  // readings and answers all use the result.
  uint16_t probe = 0x0102;
  decoder_->SwapBytes(std::span<uint16_t>(&probe, 1));
  swapWords_ = probe != 0x0102;
  uint32_t connected = 0;
  // Done before the opening is queued, so that messages sent while Open_Short runs already have a
  // receiver.
  decoder_->AddListener(this, connected);
  worker_ = std::make_unique<platform::TRequestRunner>(this, "bramwell-worker");
  // The work function captures this copy and not the form: the decoder stays alive for the whole
  // opening even if the window gives it up meanwhile.
  std::shared_ptr<TDecoder> decoder = decoder_;
  worker_->Run(
      [decoder](const platform::RequestToken&) {
        Opening r;
        r.openCode = decoder->Open_Short();
        // When the opening failed, the state is not asked for and verifyCode keeps its default.
        // ConnectDone judges openCode first, so that default is not mistaken for a result.
        if (OpenGoesOn(r.openCode)) r.verifyCode = VerifyTransducer(*decoder, r.transducerOn);
        return r;
      },
      [this](const Opening& r) { ConnectDone(r); });
}

// Second half of Connect, run with the outcome of the opening. It logs one line for any result,
// then either reports the failure or starts the refresh and unlocks the panels.
void TMainForm::ConnectDone(const Opening& opening) {
  if (!decoder_) return;
  const int32_t openCode = opening.openCode;
  const int32_t verifyCode = opening.verifyCode;
  const bool transducerOn = opening.transducerOn;
  const int n = static_cast<int>(kChannel);
  const bool critical = openCode >= RET_CODE_IO_ERROR && openCode <= kOpenCriticalLast;
  const char* line = nullptr;
  // Stays as it is for a negative code: the log then speaks of a critical error, while the box
  // gives this general reason followed by the code in brackets.
  const char* reason = "ошибка открытия";
  if (openCode == RET_CODE_DECODER_OFF) {
    line = "Декодер не подключен на канале %d";
    reason = "декодер не подключен";
  } else if (openCode == kOpenTransducerOff) {
    // Tested before the critical range, and without a reason of its own, because OpenGoesOn lets
    // this code through.
    line = "Датчик не подключен на канале %d";
  } else if (critical || openCode < RET_CODE_OK) {
    line = "Критическая ошибка при открытии декодера на канале %d";
    if (critical) reason = "критическая ошибка при открытии декодера";
  } else if (openCode == kOpenNoNetworkAccess) {
    line = "Нет доступа к сети на канале %d";
    reason = "нет доступа к сети";
  } else if (openCode == RET_CODE_NO_CONNECTION) {
    line = "Сервер не подключен на канале %d";
    reason = "сервер не подключен";
  } else {
    line = "ETH адаптер подключился NKan=%d";
  }
  DbgPrint(kLogFlag, kConnectTag, line, &n);
  if (!OpenGoesOn(openCode)) {
    ConnectFailed(U(reason) + QStringLiteral(" (код %1)").arg(openCode));
    return;
  }
  // A device that opened but whose state cannot be read is treated as not connected, and the
  // decoder just opened is closed again.
  if (verifyCode != RET_CODE_OK) {
    ConnectFailed(QStringLiteral("состояние не прочитано — ") + U(RetCodeText(verifyCode)));
    return;
  }
  // Lime when the transducer is on, aqua when only the decoder answers; both count as connected.
  // The first map reading follows one timer period later.
  SetIndicator(transducerOn ? Indicator::Lime : Indicator::Aqua);
  MemoryUpdateTimer.start();
  CBDecoderType->setEnabled(false);
  BConnection->setEnabled(true);
  BConnection->setText(U(kTurnOff));
  SetPanelsEnabled(true);
}

// Names the device for the failure box from the settings last accepted, for example "Декодер D35
// (RS-485, MODBUS), COM3, адрес 1" for port 3 and address 1. USB kinds have no settings and give
// just their name.
QString TMainForm::DeviceText() const {
  const int index = CBDecoderType->currentIndex();
  if (index < 0 || size_t(index) >= DecoderKinds().size()) return {};
  const DecoderKind& kind = DecoderKinds()[size_t(index)];
  QString text = U(kind.text);
  switch (kind.dialog) {
    case DialogKind::ComPort:
    case DialogKind::Can:  // the converter's port
      text += QStringLiteral(", COM%1").arg(ComPortNumber);
      break;
    case DialogKind::ComPortAddress:
      text += QStringLiteral(", COM%1, адрес %2").arg(ComPortNumber).arg(MODBUS_DeviceAddress);
      break;
    case DialogKind::Ethernet:
      text += QStringLiteral(", %1:%2").arg(U(ServerAddress)).arg(ServerBasePortNumber);
      break;
    case DialogKind::None:
      break;
  }
  return text;
}

void TMainForm::ConnectFailed(const QString& reason) {
  // The device as the dialogs set it, before the decoder goes.
  const QString device = DeviceText();
  // Everything is closed and reset before the box opens, so while the user reads it the window
  // already shows its true state. Black has to follow ShowDisconnected, which leaves the indicator
  // to its callers.
  CloseDecoder();
  ShowDisconnected();
  SetIndicator(Indicator::Black);
  // The fixed text, then which device and why.
  Warn(U(kFailedToAccess) + QLatin1Char('\n') + device + QStringLiteral(": ") + reason);
}

// A disconnect the user asked for: the indicator goes back to its neutral colour, where a failed
// connection leaves it black.
void TMainForm::Disconnect() {
  MemoryUpdateTimer.stop();
  CloseDecoder();
  ShowDisconnected();
  SetIndicator(Indicator::Face);
}

// The idle state shared by a cancelled dialog, a failed connection and a disconnect. It changes
// widgets alone; closing the decoder is up to the caller.
void TMainForm::ShowDisconnected() {
  ShowAnswering();  // no device: nothing that does not answer either
  CBDecoderType->setEnabled(true);
  // Another connection can be made straight away, to the same kind or, once picked, another.
  BConnection->setText(U(kTurnOn));
  BConnection->setEnabled(CBDecoderType->currentIndex() >= 0);
  SetPanelsEnabled(false);
  ClearMapValues();
  ClearPanelFrames();
}

void TMainForm::ClearPanelFrames() {
  for (CommandPanel& p : panels_) {
    if (p.request) p.request->clear();
    if (p.answer1) p.answer1->clear();
    if (p.answer2) p.answer2->clear();
  }
}

// Empties the value column and keeps names and addresses, so the table still shows the chosen
// kind's layout without a device.
void TMainForm::ClearMapValues() {
  for (QTableWidget* grid : {SGCoils, SGHoldingRegisters, SGInputRegisters})
    for (int row = 0; row < grid->rowCount(); ++row)
      if (QTableWidgetItem* item = grid->item(row, 2)) item->setText(QString());
}

// Cancels the connection's requests and hands the decoder to the worker to close and delete after
// whatever it is doing; the worker is retired (joined at the program's end), so neither a
// disconnect nor the window's close waits for a request on a silent line.
void TMainForm::CloseDecoder() {
  // A cancelled reading may not report back. Left set, this flag would make every tick of the next
  // connection return at once.
  refreshInFlight_ = false;
  // The record is declared first, so that it goes last here too: the decoder reads it to its end.
  std::shared_ptr<DecoderParams> params = std::move(params_);
  // Moving leaves decoder_ empty, and that is the test by which ConnectDone, OnDecoderMessage and
  // Execute ignore whatever comes late.
  std::shared_ptr<TDecoder> decoder = std::move(decoder_);
  // Without a worker nothing was queued, so the two locals simply end here, the decoder before its
  // record.
  if (!worker_) return;
  // Cancelling comes before the closing is handed over, so requests still waiting do not hold it
  // up.
  worker_->Cancel();
  if (decoder) {
    // Both handed over whole: the window keeps no reference, so the decoder ends on the runner's
    // thread after its close, whichever thread is first.
    worker_->Retire([decoder = std::move(decoder), params = std::move(params)]() mutable {
      decoder->Close_Short();
      decoder.reset();  // before its parameter record
      params.reset();
    });
  }
  // An empty worker_ is also what allows Connect to start again.
  worker_.reset();
}

// ---- timer and refresh --------------------------------------------------------------------------

void TMainForm::MemoryUpdateTimerTimer() {
  // One reading at a time: on a slow line the ticks pass without effect until RefreshDone, instead
  // of filling the queue with readings and delaying the user's commands.
  if (!decoder_ || !worker_ || refreshInFlight_ || boxOpen_) return;
  refreshInFlight_ = true;
  // Copied here so that the work function does not touch the form's fields from the runner.
  const bool swap = swapWords_;
  const int inputs = inputCount_;
  std::shared_ptr<TDecoder> decoder = decoder_;
  worker_->Run(
      [decoder, swap, inputs](const platform::RequestToken&) { return ReadMap(*decoder, swap, inputs); },
      [this](const MapReading& r) { RefreshDone(r); });
}

void TMainForm::RefreshDone(const MapReading& r) {
  refreshInFlight_ = false;
  // Counts finished readings, the failed ones included.
  ++readings_;
  switch (family_) {
    case MapFamily::Single:
      RefreshSingleMemoryMap(r);
      break;
    case MapFamily::Multiple:
      RefreshMultipleMemoryMap(r);
      break;
    case MapFamily::D43:
      RefreshD43MemoryMap(r);
      break;
  }
}

int32_t TMainForm::RefreshSingleMemoryMap(const MapReading& reading) {
  return RefreshMemoryMapOf(reading);
}

int32_t TMainForm::RefreshMultipleMemoryMap(const MapReading& reading) {
  return RefreshMemoryMapOf(reading);
}

int32_t TMainForm::RefreshD43MemoryMap(const MapReading& reading) {
  return RefreshMemoryMapOf(reading);
}

// Applies one reading in stages: silence, then the transducer's state, then coils and holding
// registers, then input registers. The first failure ends it, and what was applied before stays on
// show.
int32_t TMainForm::RefreshMemoryMapOf(const MapReading& r) {
  if (const int32_t silence = SilenceOf(r); silence != RET_CODE_OK) {
    ShowNotAnswering(silence);
    return silence;
  }
  ShowAnswering();
  SetIndicator(r.transducerOn ? Indicator::Lime : Indicator::Aqua);
  // The device answered but refused or spoiled this read. That is worth a box, unlike silence, and
  // the old cell values are left standing.
  if (r.holdingCode != RET_CODE_OK) {
    Warn(U(kMessExchangeFailed) + QString::number(r.holdingCode));
    return r.holdingCode;
  }
  // Bit 3 of holding register 0 tells the layout of the input registers: 0x0008 gives true, 0x0007
  // false.
  floatRead_ = (r.holding[0] >> 3 & 1) != 0;
  // A new layout renames the input rows and also empties the panels' address lists' selection, so
  // it is done on a change and not at each refresh. It comes before the cells are written, so they
  // land in the new rows.
  if (floatRead_ != floatLayout_) {
    floatLayout_ = floatRead_;
    LayoutMemoryMap();
  }
  // The coils are not read on their own: they are the low bits of holding register 0, so 0x0005
  // shows "1" for coils 0 and 2 and "0" for the others.
  for (int i = 0; i < kCoilCount; ++i) SetCell(0, i + 1, (r.holding[0] >> i & 1) ? "1" : "0");
  for (int i = 0; i < kHoldingCount; ++i) SetCell(1, i + 1, Hex4(r.holding[i]));
  if (r.inputCode != RET_CODE_OK) {
    Warn(U(kMessExchangeFailed) + QString::number(r.inputCode));
    return r.inputCode;
  }
  for (size_t i = 0; i < r.input.size(); ++i) SetCell(2, static_cast<int>(i) + 1, Hex4(r.input[i]));
  return RET_CODE_OK;
}

// The device does not answer the refresh (its state not read, or a register read unanswered): it
// is shown so, not with its last values, in one line that each later refresh only keeps up to
// date (no box per refresh); the refresh goes on, so an answer shows it connected again.
void TMainForm::ShowNotAnswering(int32_t code) {
  const QString reason = U(RetCodeText(code));
  const QString line = NoAnswer(code) ? QStringLiteral("Устройство не отвечает: ") + reason
                                      : QStringLiteral("Состояние устройства не прочитано: ") + reason;
  // Logged on the change from answering to silent, so a device that stays silent does not fill the
  // log twice a second.
  if (answering_)
    DbgPrintf(kLogFlag, "TMainForm::MemoryUpdateTimerTimer", "%s на канале %u", line.toUtf8().constData(),
              kChannel);
  answering_ = false;
  SetIndicator(Indicator::Black);
  ClearMapValues();
  // The member is declared as a plain label, but BuildWindow creates an ElidedLine for it; the
  // cast depends on that.
  static_cast<ElidedLine*>(LDeviceState)->SetLine(line);
  LDeviceState->show();
}

// Undoes ShowNotAnswering: hides the line and empties it with its tool tip. After a good reading
// the cells are then filled again by RefreshMemoryMapOf.
void TMainForm::ShowAnswering() {
  if (!answering_)
    DbgPrintf(kLogFlag, "TMainForm::MemoryUpdateTimerTimer", "Устройство снова отвечает на канале %u",
              kChannel);
  answering_ = true;
  LDeviceState->hide();
  static_cast<ElidedLine*>(LDeviceState)->SetLine(QString());
}

void TMainForm::ReceiveMessage(double, int32_t code, uint8_t) {
  TransferMessage(code);
}

// The decoder may report from the runner's thread, for instance while it is being opened. Posting
// moves the handling to the window's event loop, where widgets may be touched.
void TMainForm::TransferMessage(int32_t code) {
  platform::PostCall(this, [this, code] { OnDecoderMessage(code); });
}

void TMainForm::OnDecoderMessage(int32_t code) {
  // A message posted before a disconnect can arrive after it; without this test it would recolour
  // the indicator or restart the timer with no device.
  if (!decoder_) return;
  switch (code) {
    case MESSAGE_DATCHIK_OFF:
      SetIndicator(Indicator::Aqua);
      break;
    case MESSAGE_DATCHIK_ON:
      SetIndicator(Indicator::Lime);
      break;
    case MESSAGE_DECODER_OFF:
    case MESSAGE_DECODER_NOT_CONNECTED:
      // As a refresh that finds the device silent: none of its last values stays (black too).
      ShowNotAnswering(RET_CODE_DECODER_OFF);
      // Differs from a silent refresh: the timer stops, so no later reading can show the device
      // connected again. That waits for MESSAGE_DECODER_ON, which enables the panels and starts
      // the timer.
      SetPanelsEnabled(false);
      MemoryUpdateTimer.stop();
      break;
    case MESSAGE_DECODER_ON:
      SetPanelsEnabled(true);
      MemoryUpdateTimer.start();
      break;
    default:
      break;
  }
}

// ---- command panels -----------------------------------------------------------------------------

PanelInput TMainForm::InputOf(const CommandPanel& p) const {
  PanelInput in;
  // The lists hold the addresses 0, 1, 2 and so on in order, so the index is the register address.
  // It is -1 when nothing is chosen or the panel has no address.
  in.address = p.address ? p.address->currentIndex() : -1;
  if (p.count) in.count = p.count->text().toStdString();
  for (int i = 0; i < 5; ++i)
    if (p.values[i]) in.values[i] = p.values[i]->text().toStdString();
  in.coilOn = p.coilValue && p.coilValue->currentText() == "1";
  in.inputRegisters = inputCount_;
  return in;
}

// Rebuilds the request line from the current inputs without sending anything. Returns 0 when a
// frame is shown and 1 when the input does not make a request.
int32_t TMainForm::ShowRequest(CommandPanel& p) {
  if (p.id == Panel::Registers) {
    bool ok = false;
    const int count = p.count->text().toInt(&ok);
    // Shows as many value fields as the count says, five at most: 3 shows the first three, 9 shows
    // all five.
    for (int i = 0; i < 5; ++i) p.values[i]->setVisible(ok && i < std::min(count, 5));
    // A count that is no number would hide every field; the first one is kept in view.
    if (!ok) p.values[0]->setVisible(true);
  }
  BuiltRequest built;
  // BuildRequest returns a refusal when something is wrong and nothing on success, so the true
  // branch is the failure.
  if (BuildRequest(p.id, InputOf(p), swapWords_, built)) {
    p.request->clear();  // an unfinished input shows no frame; Execute says what is wrong
    return 1;
  }
  p.request->setText(U(RequestText(FramingOfType(decoderType_), AddressByte(), built.pdu.view())));
  return 0;
}

int32_t TMainForm::ShowRequest5() {
  return ShowRequest(PanelOf(Panel::Coil));
}

int32_t TMainForm::ShowRequest6() {
  return ShowRequest(PanelOf(Panel::Register));
}

int32_t TMainForm::ShowRequest16() {
  return ShowRequest(PanelOf(Panel::Registers));
}

int32_t TMainForm::ShowRequest3() {
  return ShowRequest(PanelOf(Panel::Holding));
}

int32_t TMainForm::ShowRequest4() {
  return ShowRequest(PanelOf(Panel::Input));
}

void TMainForm::PanelChanged(CommandPanel& p) {
  // The first change moves the address to the first entry. The coil and single register panels
  // show their frame straight away; the others return and show one from the next change on.
  if (p.firstChange) {
    p.firstChange = false;
    if (p.address) {
      // Without the block, setting the index would call this method again from inside itself.
      QSignalBlocker block(p.address);
      p.address->setCurrentIndex(p.address->count() > 0 ? 0 : -1);
    }
    if (p.id != Panel::Coil && p.id != Panel::Register) return;
  }
  switch (p.id) {
    case Panel::Coil:
      ShowRequest5();
      break;
    case Panel::Register:
      ShowRequest6();
      break;
    case Panel::Registers:
      ShowRequest16();
      break;
    case Panel::Holding:
      ShowRequest3();
      break;
    case Panel::Input:
      ShowRequest4();
      break;
    case Panel::SlaveId:
      ShowRequest(p);  // function 17 builds its request in its handler
      break;
  }
}

// Sends a panel's request: checks the input, shows the frame, queues the exchange. AnswerArrived
// shows the outcome.
void TMainForm::Execute(Panel panel) {
  CommandPanel& p = PanelOf(panel);
  if (!decoder_ || !worker_) return;
  // Taken once, so that the check, the request sent and the later reading of the answer all rest
  // on the same input.
  const PanelInput input = InputOf(p);
  BuiltRequest built;
  if (auto refusal = BuildRequest(panel, input, swapWords_, built)) {
    // Picks the field to correct. Value fields are found by distance from Value1, so a refusal for
    // the third one gives values[2]; the enumerators must stay consecutive and in the order of the
    // fields.
    QWidget* focus = p.address;
    if (refusal->field == Field::Count)
      focus = p.count;
    else if (refusal->field != Field::Address)
      focus = p.values[static_cast<int>(refusal->field) - static_cast<int>(Field::Value1)];
    // The box comes before setFocus, so the focus is put on the faulty field after the box has
    // gone.
    Warn(U(refusal->text));
    if (focus) focus->setFocus();
    return;
  }
  p.request->setText(U(RequestText(FramingOfType(decoderType_), AddressByte(), built.pdu.view())));
  if (p.answer2) p.answer2->clear();
  std::shared_ptr<TDecoder> decoder = decoder_;
  struct Answer {
    int32_t code = 0;
    std::vector<uint8_t> bytes;
  };
  // Goes through the same runner as the map readings, so the window stays responsive while the
  // device takes its time.
  worker_->Run(
      [decoder, built](const platform::RequestToken&) {
        std::array<uint8_t, kAnswerBuffer> answer{};
        int32_t length = 0;
        Answer r;
        r.code = decoder->SendRequest(built.pdu.view(), answer, length);
        // The length comes from the decoder; clamping keeps the copy inside the buffer, and a
        // negative length gives an empty answer.
        r.bytes.assign(answer.begin(), answer.begin() + std::clamp<int32_t>(length, 0, kAnswerBuffer));
        return r;
      },
      [this, panel, built, input](const Answer& r) { AnswerArrived(panel, built, input, r.code, r.bytes); });
}

void TMainForm::AnswerArrived(Panel panel, const BuiltRequest& built, const PanelInput& input, int32_t code,
                              const std::vector<uint8_t>& answer) {
  CommandPanel& p = PanelOf(panel);
  // RET_CODE_ANSWER_ERROR goes on, because there is still an answer whose bytes can be shown.
  // Other failures have none and end in a box.
  if (code != RET_CODE_OK && code != RET_CODE_ANSWER_ERROR) {
    Warn(U(kMessCommandFailed) + QString::number(code));
    return;
  }
  // Uses the request and input as they were when sent, since the user may have edited the fields
  // while the answer was on its way.
  ShownAnswer shown = ShowAnswer(panel, FramingOfType(decoderType_), AddressByte(), code, answer, built,
                                 swapWords_, input, kHoldingCount, inputCount_);
  // An answer judged distorted changes neither the answer lines nor the tables.
  if (shown.code == RET_CODE_DATA_DISTORSION) {
    Warn(U(kMessCommandFailed) + QString::number(shown.code));
    return;
  }
  p.answer1->setText(U(shown.line1));
  if (p.answer2) p.answer2->setText(U(shown.line2));
  // Values carried by the answer go straight into the tables, ahead of the next refresh.
  for (const auto& cell : shown.cells) SetCell(cell.grid, cell.row, U(cell.text));
  // Coils are bits of holding register 0, so a coil that was set has to show there too. With
  // "0005" in the cell, setting bit 1 gives "0007" and clearing bit 0 gives "0004".
  if (shown.coilBit) {
    bool ok = false;
    const QString current = SGHoldingRegisters->rowCount() > 0 && SGHoldingRegisters->item(0, 2)
                                ? SGHoldingRegisters->item(0, 2)->text()
                                : QString();
    uint32_t value = current.toUInt(&ok, 16);
    // An empty cell does not parse. There is then no value to change one bit of, and the cell is
    // left for the next refresh.
    if (ok) {
      const uint32_t bit = 1u << shown.coilBit->first;
      value = shown.coilBit->second ? (value | bit) : (value & ~bit);
      SetCell(1, 1, Hex4(static_cast<int>(value & 0xFFFF)));
    }
  }
}

void TMainForm::Clear(Panel panel) {
  CommandPanel& p = PanelOf(panel);
  // Holds back PanelChanged during the reset; otherwise setting the fields would write a new
  // request into the line being cleared.
  auto blockAll = [&p](bool b) {
    if (p.address) p.address->blockSignals(b);
    if (p.count) p.count->blockSignals(b);
    if (p.coilValue) p.coilValue->blockSignals(b);
    for (auto* v : p.values)
      if (v) v->blockSignals(b);
  };
  blockAll(true);
  if (p.count) p.count->setText("1");
  p.request->clear();
  p.answer1->clear();
  if (p.answer2) p.answer2->clear();
  if (p.address) p.address->setCurrentIndex(p.address->count() > 0 ? 0 : -1);
  if (p.coilValue) p.coilValue->setCurrentIndex(0);
  for (auto* v : p.values)
    if (v) v->setText("0000");
  blockAll(false);
  // With signals blocked ShowRequest does not run, so the extra value fields are hidden here to
  // match the count of 1.
  if (p.id == Panel::Registers)
    for (int i = 1; i < 5; ++i) p.values[i]->hide();
}

// ---- settings and closing -----------------------------------------------------------------------

void TMainForm::LoadDemoSettings() {
  auto& hive = platform::RegistryHive::CurrentUser();
  const platform::RegStatus status = hive.KeyStatus(kRegistryKey);
  // No key means that nothing has been saved yet: the defaults stay, without a message and with no
  // kind chosen.
  if (status == platform::RegStatus::Missing) return;
  if (status != platform::RegStatus::Ok) {
    platform::ShowMessage(nullptr, QMessageBox::Warning, U(kCaption), U(kCantOpenRegistry));
    return;
  }
  uint32_t v = 0;
  auto read = [&](const char* name, uint32_t& out) {
    return hive.ReadDword(kRegistryKey, name, out) == platform::RegStatus::Ok;
  };
  uint32_t state = 0;
  read("WindowState", state);
  // Position and size apply to a normal window alone. SaveDemoSettings uses the same codes: 0
  // normal, 1 minimized, 2 maximized.
  if (state == 0) {
    QRect g = geometry();
    // Coordinates can be negative, as on a screen to the left. They are stored as unsigned, and
    // the cast restores them: 0xFFFFFFF8 becomes -8.
    if (read("Left", v)) g.moveLeft(static_cast<int>(v));
    if (read("Top", v)) g.moveTop(static_cast<int>(v));
    if (read("Width", v)) g.setWidth(static_cast<int>(v));
    if (read("Height", v)) g.setHeight(static_cast<int>(v));
    platform::RestoreOnScreen(this, g);
  } else if (state == 2) {
    setWindowState(Qt::WindowMaximized);
  } else if (state == 1) {
    setWindowState(Qt::WindowMinimized);
  }
  if (read("DecoderTypeIndex", v)) {
    // An index outside the list counts as absent: no kind chosen.
    CBDecoderType->setCurrentIndex(
        static_cast<int32_t>(v) >= 0 && v < DecoderKinds().size() ? static_cast<int>(v) : -1);
  } else {
    // The key is there but holds no index: the second kind in the list is taken.
    CBDecoderType->setCurrentIndex(1);
  }
  read("ComPortNumber", ComPortNumber);
  read("ComPortSpeed", ComPortSpeed);
  read("ComPortParity", ComPortParity);
  // Values the form does not know fall back to 0, so a damaged setting is not passed on to the
  // dialog or the port.
  if (ComPortParity > 2) ComPortParity = 0;
  read("ComPortStopBits", ComPortStopBits);
  if (ComPortStopBits > 1) ComPortStopBits = 0;
  read("MODBUS_DeviceAddress", MODBUS_DeviceAddress);
  std::string server;
  if (hive.ReadString(kRegistryKey, "ServerAddress", server) == platform::RegStatus::Ok) {
    if (server.size() > static_cast<size_t>(kMaxServerAddress)) {
      DbgPrintf(kLogFlag, "TMainForm::LoadDemoSettings", "ServerAddress длиннее %d символов, обрезан",
                kMaxServerAddress);
      server.resize(kMaxServerAddress);
    }
    ServerAddress = server;
  }
  read("ServerBasePortNumber", ServerBasePortNumber);
}

void TMainForm::SaveDemoSettings() {
  platform::RegistryWrites writes(kRegistryKey);
  const uint32_t state = isMaximized() ? 2 : isMinimized() ? 1 : 0;
  writes.WriteDword("WindowState", state);
  // For a minimized or maximized window the position is not written, so the numbers from the last
  // normal state are not replaced by those of the full screen.
  if (state == 0) {
    writes.WriteDword("Left", static_cast<uint32_t>(geometry().left()));
    writes.WriteDword("Top", static_cast<uint32_t>(geometry().top()));
    writes.WriteDword("Width", static_cast<uint32_t>(geometry().width()));
    writes.WriteDword("Height", static_cast<uint32_t>(geometry().height()));
  }
  // With no kind chosen the index -1 is stored as 0xFFFFFFFF; LoadDemoSettings casts it back,
  // finds it below 0 and again chooses none.
  writes.WriteDword("DecoderTypeIndex", static_cast<uint32_t>(CBDecoderType->currentIndex()))
      .WriteDword("ComPortNumber", ComPortNumber)
      .WriteDword("ComPortSpeed", ComPortSpeed)
      .WriteDword("ComPortParity", ComPortParity)
      .WriteDword("ComPortStopBits", ComPortStopBits)
      .WriteDword("MODBUS_DeviceAddress", MODBUS_DeviceAddress)
      .WriteString("ServerAddress", ServerAddress)
      .WriteDword("ServerBasePortNumber", ServerBasePortNumber);
  // One transaction on the registry's writer thread; a failure is told while the window is there.
  writes.Queue(platform::RegistryHive::CurrentUser(), [back = settingsBack_.Token()](platform::RegStatus st) {
    if (st != platform::RegStatus::Ok)
      back.Post(
          [] { platform::ShowMessage(nullptr, QMessageBox::Warning, U(kCaption), U(kCantOpenRegistry)); });
  });
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Stopped first, so that no tick comes between the steps of closing.
  MemoryUpdateTimer.stop();
  // The request under way and the decoder's close go on on the retired worker, joined at the
  // program's end, so the window goes at once even when the device is silent.
  CloseDecoder();
  if (usbManager_) usbManager_->Close();
  // Runs while the window still exists, because its state, geometry and chosen kind are read from
  // the widgets.
  SaveDemoSettings();
  QMainWindow::closeEvent(event);
}

}  // namespace bramwell
