/*
 * Shows two dialogs: an about box, which is a timed splash the first time one is created and an
 * ordinary closable box afterwards, and a description of a channel's decoder. Plain functions turn
 * settings, register words and flash bytes into display text and choose the rows a decoder type
 * has. The decoder dialog lays out all its rows first, then fills what the configuration knows and
 * requests the rest. Answers from the device or the name service arrive through callbacks, which
 * first check that the dialog still exists.
 */
#include "transducer/about_box.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "channels/dialogs/dialog_owner.h"
#include "channels/recording/channel_config.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "foundation/byte_image.h"
#include "platform/qt/locale.h"
#include "platform/qt/screen_fit.h"

namespace transducer {

namespace {

// Goes up by one for each about box constructed and is not lowered when one closes, so it counts
// creations, not open boxes.
std::atomic<int32_t> g_aboutBoxes{0};

// The text is read as UTF-8, which the Russian literals need; the object name is Latin-1. The
// label belongs to parent, so callers need not delete it.
QLabel* Text(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  return l;
}

// Being the default button, it also answers Enter. It ends the dialog through accept(), which also
// deletes a dialog that has WA_DeleteOnClose set.
QPushButton* CloseButton(QDialog* dialog) {
  auto* button = new QPushButton(QStringLiteral("Закрыть"), dialog);
  button->setObjectName(QStringLiteral("BBClose"));
  button->setDefault(true);
  QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
  return button;
}

// Centred on the owner's window, or on the screen without one (its frame inside the work area).
void CentreOn(QWidget* w, const QWidget* owner) {
  // The size must be settled before centring, because the position is worked out from it; callers
  // therefore call this after choosing the window flags and visible rows.
  w->adjustSize();
  platform::CentreOnWindow(w, owner);
}

}  // namespace

// ---- About box -----------------------------------------------------------------------------------

QString AboutVersionText(const std::optional<std::array<int, 4>>& version, const QString& date) {
  if (!version) return QStringLiteral("0.0.1 - %1").arg(date);
  const auto& v = *version;
  return QStringLiteral("%1.%2.%3.%4 - %5").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]).arg(date);
}

std::optional<std::array<int, 4>> ProgramVersion() {
#ifdef TRANSDUCER_VERSION_MAJOR
  // The four numbers come from the build's macros. Only the major one is tested, so a build that
  // defines it must define the other three too.
  return std::array<int, 4>{TRANSDUCER_VERSION_MAJOR, TRANSDUCER_VERSION_MINOR, TRANSDUCER_VERSION_PATCH,
                            TRANSDUCER_VERSION_TWEAK};
#else
  return std::nullopt;  // built without the version: "0.0.1"
#endif
}

int32_t TFAboutBox::CreatedCount() {
  return g_aboutBoxes.load();
}

// The box deletes itself when closed, so it must be created with new and not be touched after
// closing. windowState and windowToRestore matter to the splash: its timer applies the state to
// that window.
TFAboutBox::TFAboutBox(QWidget* owner, int32_t windowState, QWidget* windowToRestore)
    : QDialog(owner), windowState_(windowState), restore_(windowToRestore) {
  setObjectName(QStringLiteral("FAboutBox"));
  setWindowTitle(QStringLiteral("О программе ..."));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QGridLayout(this);
  layout->addWidget(Text(this, "Label1", "Название  продукта"), 0, 0);
  StaticText1 = Text(this, "StaticText1", "Программа управления процессом измерений (Датчик)");
  layout->addWidget(StaticText1, 0, 1);
  layout->addWidget(Text(this, "Label2", "Версия"), 1, 0);
  StaticText2 = Text(this, "StaticText2", "");
  layout->addWidget(StaticText2, 1, 1);
  layout->addWidget(Text(this, "Label3", "Предприятиe разработчик"), 2, 0);
  // The maker's page has no address known to the program: the name is plain text.
  StaticText3 = Text(this, "StaticText3", "ООО КАДРЕН");
  layout->addWidget(StaticText3, 2, 1);
  layout->addWidget(Text(this, "Label4", "Характеристики продукта"), 3, 0);
  StaticText4 = Text(this, "StaticText4",
                     "Программа предназначена для управления процессом измерений датчиков крутящего "
                     "момента, датчиков силы");
  layout->addWidget(StaticText4, 3, 1);
  setMinimumWidth(420);
  WorkInterval = new QTimer(this);
  WorkInterval->setObjectName(QStringLiteral("WorkInterval"));
  WorkInterval->setSingleShot(true);
  connect(WorkInterval, &QTimer::timeout, this, [this] { WorkIntervalTimer(); });

  // fetch_add returns the count before the addition: the first box gets 0 and becomes the splash,
  // the second gets 1 and is ordinary. Reading and adding in one atomic step means no two boxes
  // can both see 0.
  splash_ = g_aboutBoxes.fetch_add(1) == 0;
  if (!splash_) {
    // An ordinary box closes with its own button (and Escape), not only with the title bar's.
    BBClose = CloseButton(this);
    layout->addWidget(BBClose, 4, 0, 1, 2, Qt::AlignRight);
  }
  if (splash_) {
    // The splash never takes the keyboard from the main window: its keys work at once.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    CentreOn(this, nullptr);
    // One second after construction the single-shot timer runs WorkIntervalTimer, which closes the
    // splash; it has no button of its own.
    WorkInterval->setInterval(1000);
    WorkInterval->start();
  } else {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (owner != nullptr) CentreOn(this, owner);
  }
  FormShow();
}

void TFAboutBox::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
  // The splash stays on top, but the main window keeps the keyboard and its shortcuts.
  if (splash_ && restore_)
    QTimer::singleShot(0, restore_, [w = restore_] {
      // Activation waits for the event loop, so it comes after the show event has been handled.
      // The window is also the timer's context object, so the call is dropped if that window is
      // destroyed first.
      if (w) w->activateWindow();
    });
}

// Runs from the constructor and again at each show. The date is the executable's last modification
// day, in the platform's short form, and is empty when the program's file can't be found.
void TFAboutBox::FormShow() {
  const QFileInfo program(QCoreApplication::applicationFilePath());
  const QString date = program.exists() ? platform::ShortDateText(program.lastModified().date()) : QString();
  StaticText2->setText(AboutVersionText(ProgramVersion(), date));
}

// State 2 maximizes the main window and 1 minimizes it; any other value leaves it as it is.
// close() comes last because it leads to this object's deletion.
void TFAboutBox::WorkIntervalTimer() {
  WorkInterval->stop();
  if (restore_) {
    if (windowState_ == 2)
      restore_->showMaximized();
    else if (windowState_ == 1)
      restore_->showMinimized();
  }
  close();
}

// ---- Decoder information: rules ------------------------------------------------------------------

std::string DecoderTypeText(int32_t type, uint8_t ethernetProtocolType, uint8_t vcomProtocolType) {
  // A type without a name gives an empty start. Framing is looked up only for the Ethernet and
  // VCOM indicators, each from its own protocol setting, and is appended after a comma; a protocol
  // code without a name adds nothing.
  const char* name = DecoderTypeName(type);
  std::string s = name != nullptr ? name : "";
  const char* framing = nullptr;
  if (type == kTypeIndicatorD31Ethernet)
    framing = EthernetProtocolName(ethernetProtocolType);
  else if (type == kTypeIndicatorD31Vcom || type == kTypeIndicatorD38Vcom)
    framing = VcomProtocolName(vcomProtocolType);
  if (framing != nullptr) s += std::string(", ") + "Протокол" + " " + framing;
  return s;
}

std::string ConfigurationWordText(int16_t word) {
  char buf[16];
  // Going through uint16_t keeps a negative word at four digits: -1 prints as 0xffff, where direct
  // widening would give 0xffffffff. Small values are padded, so 5 prints as 0x0005.
  std::snprintf(buf, sizeof buf, "0x%.04x", static_cast<unsigned>(static_cast<uint16_t>(word)));
  return buf;
}

// Which settings hold the line depends on the arguments the decoder class takes. RS-485 Modbus
// decoders use the port and speed of the global settings; the others use the channel's port, with
// a fixed speed for VCOM and plain COM-port classes. An unknown class counts as None and falls to
// the channel's own port and speed.
SerialLine SerialLineOf(const ChannelConfig& config, const GlobalSettings& global) {
  const DecoderTypeInfo* info = FindDecoderClass(config.DecoderType, config.VComProtocolType);
  const DecoderArgs args = info != nullptr ? info->args : DecoderArgs::None;
  switch (args) {
    case DecoderArgs::ModbusRs485:
      return {global.ModbusComPortNumber, global.ModbusBaudRate};
    case DecoderArgs::ComVcom:
    case DecoderArgs::ModbusComVcom:
      return {config.ComPortNumber, kVcomBaudRate};
    case DecoderArgs::ComPort:
      return {config.ComPortNumber, 115200};
    default:
      return {config.ComPortNumber, config.ComPortSpeed};
  }
}

// The dialog shows or hides its panels by these flags, so a new decoder type needs a case here to
// get connection rows. A type not listed, such as a simulator, keeps the defaults.
ConnectionRows ConnectionRowsOf(int32_t type) {
  ConnectionRows r;
  switch (type) {
    case kTypeRemote:
      r.network = r.channelNumber = true;
      break;
    case kTypeD28Ethernet:
    case kTypeIndicatorD31Ethernet:
    case kTypeS66WGWifi:
    case kTypeD38Ethernet:
      r.network = r.lookup = true;
      break;
    case kTypeD11Com:
    case kTypeD21Rs232:
    case kTypeD31Rs232:
    case kTypeIndicatorD31Rs232:
      r.serial = true;
      break;
    case kTypeIndicatorS73Can:
    case kTypeIndicatorS73Usb:
      r.flashTable = true;
      break;
    case kTypeD15Modbus:
    case kTypeD27Rs485:
    case kTypeD35Rs485:
    case kTypeIndicatorD31Rs485:
    case kTypeD38Rs485:
    case kTypeIndicatorD31Vcom:
    case kTypeIndicatorD38Vcom:
      // These types are addressed on a bus, so the Modbus address is shown along with the port and
      // speed; the plain serial types above show only the latter two.
      r.serial = r.modbusAddress = true;
      break;
    default:
      break;
  }
  return r;
}

// The order is that of the values FlashParameterValues returns: row r of the table takes its name
// from here and its values from there, so both must change together.
const std::array<const char*, kFlashRows>& FlashParameterNames() {
  static const std::array<const char*, kFlashRows> names = {
      "Биты конфигурации", "Коэфф. усреднения", "Тип колеса",      "Пересчет координат",
      "Поправка для угла", "Поправка для Fx",   "Поправка для Fy", "Поправка для Fz",
      "Поправка для Mx",   "Поправка для My",   "Поправка для Mz"};
  return names;
}

std::array<std::string, kFlashRows> FlashParameterValues(std::span<const uint8_t> record) {
  std::array<std::string, kFlashRows> out;
  // The last field is the float at 48 + 4 * 5 = 68, which ends at byte 72. A shorter record yields
  // empty strings for every row rather than a partial decoding.
  if (record.size() < 72) return out;
  const auto u32 = [&](size_t at) { return byte_image::GetLe<uint32_t>(record, at); };
  const auto f32 = [&](size_t at) { return byte_image::GetLe<float>(record, at); };
  char buf[64];
  // The field is 32 bits wide and four digits are only the minimum: 5 prints as 0x0005, while
  // 0x12345 prints in full.
  std::snprintf(buf, sizeof buf, "0x%.04x", u32(8));
  out[0] = buf;
  std::snprintf(buf, sizeof buf, "%u", u32(12));
  out[1] = buf;
  out[2] = u32(24) != 0 ? "Правое" : "Левое";
  out[3] = u32(28) != 0 ? "Есть" : "Нет";
  std::snprintf(buf, sizeof buf, "%0.1f", static_cast<double>(f32(44)));
  out[4] = buf;
  // Six consecutive floats from offset 48 fill rows 5 to 10, the corrections for Fx to Mz; for
  // example, i = 3 reads offset 60 into row 8, Mx.
  for (size_t i = 0; i < 6; ++i) {
    std::snprintf(buf, sizeof buf, "%0.4f", static_cast<double>(f32(48 + 4 * i)));
    out[5 + i] = buf;
  }
  return out;
}

// Looks up the opposite form of what is configured: a name gives its IPv4 address, an IPv4 address
// gives its host name. The first character decides, so a name beginning with a digit is parsed as
// an address, fails and gives an empty string. Every failure gives an empty string. The resolver
// calls can block, which is why the dialog runs this on its lookup runner.
std::string LookUpServerAddress(const std::string& address) {
  if (address.empty()) return {};
  if (std::isalpha(static_cast<unsigned char>(address[0])) != 0) {
    addrinfo hints{};
    // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid. Only the
    // first address of the list is used.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    // text is a local copy made by inet_ntop, so it outlives the freed result list.
    return ok ? text : std::string();
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return {};
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the call fail when the address has no name; otherwise it would return the
  // numeric address again as if it were one.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return {};
  return host;
}

// ---- Decoder information: dialog -----------------------------------------------------------------

QLabel* TFAboutDecoder::AddRow(QVBoxLayout* layout, QWidget* panel, const char* caption, const char* name) {
  // Each caption and value pair gets a container widget of its own, so a single row can be hidden
  // through the value label's parentWidget() while the rest of its panel stays.
  auto* row = new QWidget(panel);
  row->setObjectName(QString::fromLatin1(name) + QStringLiteral("Row"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QString::fromUtf8(caption), row);
  label->setMinimumWidth(220);
  auto* value = new QLabel(row);
  value->setObjectName(QString::fromLatin1(name));
  value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  value->setMinimumWidth(200);
  h->addWidget(label);
  h->addWidget(value, 1);
  layout->addWidget(row);
  return value;
}

TFAboutDecoder::TFAboutDecoder(QWidget* owner, IDeviceDialogOwner* window) : QDialog(owner) {
  setObjectName(QStringLiteral("FAboutDecoder"));
  setWindowTitle(QStringLiteral("О декодере"));
  auto* layout = new QVBoxLayout(this);
  LDecoderOff = new QLabel(this);
  LDecoderOff->setObjectName(QStringLiteral("LDecoderOff"));
  LDecoderOff->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  layout->addWidget(LDecoderOff);

  const auto panel = [&](const char* name) {
    auto* p = new QWidget(this);
    p->setObjectName(QString::fromLatin1(name));
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(p);
    return std::pair{p, v};
  };
  // Panels of one row each, and the two of three rows.
  const struct {
    QWidget** panel;
    const char* name;
    QLabel** value;
    const char* caption;
    const char* valueName;
  } layoutRows[] = {
      {&Panel2, "Panel2", &STDecoderType, "Тип декодера", "STDecoderType"},
      {&PEthernet, "PEthernet", &STServerAddress, "Адрес сервера", "STServerAddress"},
      {&PEthernet, nullptr, &STServerPort, "Базовый порт сервера", "STServerPort"},
      {&PEthernet, nullptr, &STServerChannel, "Номер канала сервера", "STServerChannel"},
      {&PModbus, "PModbus", &STModbusAddress, "Адрес в сети MODBUS", "STModbusAddress"},
      {&PModbus, nullptr, &STComPort, "COM-порт", "STComPort"},
      {&PModbus, nullptr, &STSpeed, "Скорость", "STSpeed"},
      {&PVersionNumber, "PVersionNumber", &STVersionNumber, "Номер версии прошивки", "STVersionNumber"},
      {&PConfigurationBits, "PConfigurationBits", &STConfigurationBits, "Биты конфигурации",
       "STConfigurationBits"},
      {&PAveragingFactor, "PAveragingFactor", &STAveragingFactor, "Коэффициент усреднения",
       "STAveragingFactor"},
      {&PSpeedMeasurementPeriod, "PSpeedMeasurementPeriod", &STSpeedMeasurementPeriod,
       "Период измерения частоты вр.(мс)", "STSpeedMeasurementPeriod"},
  };
  // An entry with a panel name starts a new panel; the unnamed ones after it add rows to the same
  // panel. The first entry must therefore have a name, or there would be no layout to add to, and
  // the rows of a panel must stay together.
  QVBoxLayout* current = nullptr;
  for (const auto& r : layoutRows) {
    if (r.name != nullptr) {  // a new panel
      auto [p, l] = panel(r.name);
      *r.panel = p;
      current = l;
    }
    *r.value = AddRow(current, *r.panel, r.caption, r.valueName);
  }
  auto [pf, lf] = panel("PanelForFlash");
  PanelForFlash = pf;
  lf->addWidget(new QLabel(QStringLiteral("Параметры в постоянной памяти"), pf));
  // The columns are the parameter's name, the factory setting and the current value. The panel
  // stays hidden until a type with a flash table is found connected.
  StringGrid1 = new QTableWidget(kFlashRows, 3, pf);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->verticalHeader()->hide();
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lf->addWidget(StringGrid1);
  PanelForFlash->hide();
  BBClose = CloseButton(this);
  layout->addWidget(BBClose, 0, Qt::AlignRight);

  // Without a configuration the dialog keeps its empty rows and close button, and nothing is
  // requested.
  if (window == nullptr || window->Config() == nullptr) return;
  const ChannelConfig& c = *window->Config();
  const int32_t type = c.DecoderType;
  STDecoderType->setText(
      QString::fromStdString(DecoderTypeText(type, c.EthernetProtocolType, c.VComProtocolType)));

  // Connection state: a remote channel is off when its serving instance is lost; every other
  // channel when its decoder is off.
  LDecoderOff->hide();
  const TDialogDevice& device = window->Device();
  const int32_t state = device.ConnectionState();
  const bool off = type == kTypeRemote ? state == kConnectionServerLost : state == kConnectionDecoderOff;
  const bool simulator = type == kTypeSimulatorD34 || type == kTypeSimulatorD38;
  if (off) {
    LDecoderOff->setText(QStringLiteral("Декодер не подключен"));
    LDecoderOff->show();
  } else if (simulator) {
    // A simulator has no firmware or configuration word; its speed measurement period is the one
    // it runs with, as it reports it in its differences.
    PVersionNumber->hide();
    PConfigurationBits->hide();
    PAveragingFactor->hide();
    // The answer may come after the dialog has been destroyed; the guarded pointer is then null
    // and the callback leaves without touching it. The other requests below are guarded in the
    // same way. A request is counted in pending_ only when its call returns true, and its callback
    // reports through Answered().
    QPointer<TFAboutDecoder> self(this);
    if (device.ReadDifferences([self](const std::optional<DecoderDifferences>& differences) {
          if (!self) return;
          self->Answered();
          if (differences)
            self->STSpeedMeasurementPeriod->setText(QString::number(differences->SpeedMeasurementPeriod));
        }))
      ++pending_;
  } else {
    QPointer<TFAboutDecoder> self(this);
    if (device.ReadFirmware([self](const FirmwareReport& r) {
          if (!self) return;
          self->Answered();
          // The version label stays empty when the version read failed. The three registers are,
          // in order, the configuration word, the averaging factor and the speed measurement
          // period.
          if (r.versionRc == 0) self->STVersionNumber->setText(QString::fromStdString(r.version));
          self->STConfigurationBits->setText(QString::fromStdString(ConfigurationWordText(r.registers[0])));
          self->STAveragingFactor->setText(QString::number(r.registers[1]));
          self->STSpeedMeasurementPeriod->setText(QString::number(r.registers[2]));
        }))
      ++pending_;
  }

  // Connection rows by type.
  const ConnectionRows rows = ConnectionRowsOf(type);
  PEthernet->setVisible(rows.network);
  // Hides the whole row, caption included, since the label's parent is the row AddRow made. Only a
  // remote channel shows the server's channel number.
  STServerChannel->parentWidget()->setVisible(rows.channelNumber);
  PModbus->setVisible(rows.serial);
  STModbusAddress->parentWidget()->setVisible(rows.modbusAddress);
  const std::string address = c.ServerAddressText();
  if (rows.network) {
    if (type == kTypeRemote) {
      STServerAddress->setText(QString::fromStdString(address));
      STServerChannel->setText(QString::number(c.ServerChannelNumber));
    } else {
      // The empty brackets hold the place of the lookup's result: "host ()" becomes "host (found)"
      // when it arrives. They stay empty if the lookup finds nothing or is not started, as for a
      // channel whose decoder is switched off.
      STServerAddress->setText(QString::fromStdString(address + " ()"));
      QPointer<TFAboutDecoder> self(this);
      // The name service, not the device: on the dialog's own runner.
      if (c.DecoderOff == 0 &&
          lookups_.Run([address](const platform::RequestToken&) { return LookUpServerAddress(address); },
                       [self, address](std::string found) {
                         if (!self) return;
                         self->Answered();
                         self->STServerAddress->setText(QString::fromStdString(address + " (" + found + ")"));
                       }))
        ++pending_;
    }
    STServerPort->setText(QString::number(c.ServerBasePortNumber));
  }
  if (rows.serial) {
    // The port and speed may come from the global settings instead of the channel, so they are
    // taken from SerialLineOf and not read from the configuration directly.
    const SerialLine line = SerialLineOf(c, GlobalSettingsRecord());
    STModbusAddress->setText(QString::number(c.MODBUS_DeviceAddress));
    STComPort->setText(QString::number(line.comPort));
    STSpeed->setText(QString::number(line.speed));
  }

  // The table is filled from the device's memory, so it is left hidden when the decoder is not
  // connected.
  if (rows.flashTable && !off) {
    int width = 0;
    const char* headers[3] = {"Название параметра", "Заводская установка", "Текущее значение"};
    for (int i = 0; i < 3; ++i) {
      const QString h = QString::fromUtf8(headers[i]);
      StringGrid1->setHorizontalHeaderItem(i, new QTableWidgetItem(h));
      // Widths are estimated at 7 pixels a character plus 12 of margin: the 18 characters of the
      // first header give 7 * 18 + 12 = 138.
      StringGrid1->setColumnWidth(i, 7 * int(h.size()) + 12);
      width += 7 * int(h.size()) + 12;
    }
    // Twelve row heights make room for the eleven parameters and the header, and the 4 extra
    // pixels for the frame, so the table needs no scrolling at its minimum size.
    StringGrid1->setMinimumSize(width + 4, 12 * StringGrid1->verticalHeader()->defaultSectionSize() + 4);
    for (int r = 0; r < kFlashRows; ++r)
      StringGrid1->setItem(r, 0, new QTableWidgetItem(QString::fromUtf8(FlashParameterNames()[size_t(r)])));
    PanelForFlash->show();
    QPointer<TFAboutDecoder> self(this);
    if (device.ReadPermanentMemory([self](const PermanentMemory& r) {
          if (!self) return;
          self->Answered();
          self->FillFlashColumn(1, r.factoryRc, r.factory);
          // The current values are shown only beside factory ones: if the factory read failed,
          // both columns stay empty; if only the current read failed, the factory column remains.
          if (r.factoryRc == 0) self->FillFlashColumn(2, r.currentRc, r.current);
        }))
      ++pending_;
  }
  // Comes last because centring adjusts the size, which depends on the panels shown or hidden
  // above.
  if (owner != nullptr) CentreOn(this, owner);
}

void TFAboutDecoder::FillFlashColumn(int column, int32_t rc,
                                     const std::array<uint8_t, kFlashRecordSize>& record) {
  if (rc != 0) return;  // a failed read ends the filling; what was filled stays
  // A column is decoded whole before its cells are set. Items are handed to the table, which owns
  // them and deletes the one replaced when a cell is filled again.
  const auto values = FlashParameterValues(record);
  for (int r = 0; r < kFlashRows; ++r)
    StringGrid1->setItem(r, column, new QTableWidgetItem(QString::fromStdString(values[size_t(r)])));
}

}  // namespace transducer
