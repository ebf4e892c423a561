// Renders the chart widgets, value panels and a print page from simulated data into PNG files for
// the developer documentation (docs/images/), and the configurator's window. Run offscreen:
// QT_QPA_PLATFORM=offscreen screenshots <folder>. The pictures use the fonts the programs use
// (platform/qt/fonts.h).
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_service.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/live_path.h"
#include "channels/charts/navigator_panel.h"
#include "channels/dialogs/correction_dialogs.h"
#include "channels/panels/indicator.h"
#include "channels/printing/base_printing.h"
#include "channels/recording/channel_config.h"
#include "channels/window/base_channel.h"
#include "channels/window/multi_component.h"
#include "channels/window/one_sensor.h"
#include "channels/window/value_complex.h"
#include "channels/window/value_one_sensor.h"
#include "configurator/main_form.h"
#include "decoders/simulator/simulator_model.h"
#include "foundation/long_queue.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "platform/language_override.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/message_box.h"
#include "platform/qt/port_list_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "platform/serial_ports.h"
#include "platform/vci_can/can_interfaces.h"
#include "quillon/main_form.h"
#include "quillon/universal_chart.h"
#include "review/main_form.h"
#include "review/start_conversion.h"
#include "tools/archive_picker.h"
#include "tools/demo_archive.h"
#include "transducer/about_box.h"
#include "transducer/save_dialogs.h"
#include "transducer/zero_setting.h"

namespace {

// main sets this folder before the first picture function runs. Each picture function builds its
// widgets or page from simulated data, renders them into a QImage and passes that to Save, which
// resolves the bare file name against this folder.
QString g_folder;
// Counts the pictures that could not be written and the experiment Review failed to open. A
// failure does not stop the run: the later pictures are still made, and main turns a count above
// zero into exit code 1.
int g_failures = 0;

// Small files: the pictures have few colours, so an indexed palette loses nothing visible.
void Save(const QImage& image, const char* name) {
  const QString path = QDir(g_folder).filePath(QString::fromLatin1(name));
  // An image of up to 256 colours keeps its exact colours as the palette. One with more is matched
  // to the palette by threshold, without error diffusion, so flat areas get no speckle.
  const QImage small = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  // In Qt's PNG writer a low quality number means stronger compression, not lost detail, so 9
  // gives small files at the cost of time.
  if (!small.save(path, "PNG", 9)) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    ++g_failures;
    return;
  }
  std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
}

// Shows the widget and delivers the pending events, so that its layout and resizing are done
// before the picture is taken. The widget stays shown afterwards, and the caller still owns it.
QImage Grab(QWidget* w) {
  w->show();
  QCoreApplication::processEvents();
  // An immediate replot instead of a queued one: the grab follows at once, and points added since
  // the last replot must already be drawn.
  for (QCustomPlot* plot : w->findChildren<QCustomPlot*>()) plot->replot(QCustomPlot::rpImmediateRefresh);
  return w->grab().toImage();
}

// The simulator's signal of one component: sin(c x 0.5) x amplitude x swing, plus a slower wave.
double Signal(int component, double t, double amplitude) {
  // The time factor sets the curves apart: component 0 runs at t, component 5 at 1.75 t. The
  // slower wave turns at 0.07 rad/s for component 0, only 1.4 rad in 20 s, so there it looks like
  // a drift; component 5 gets 0.42 rad/s and more than one full turn.
  return simulator::SignalValue(t * (1 + 0.15 * component), amplitude, simulator::kSwing6) +
         0.2 * amplitude * std::sin(t * 0.07 * (component + 1));
}

// Short name, full name and unit of each component. The row index is the component index, and
// kAmplitudes must keep the same order.
const char* const kNames[6][3] = {{"Fx", "Сила Fx", "N"},
                                  {"Fy", "Сила Fy", "N"},
                                  {"Fz", "Сила Fz", "kN"},
                                  {"Mx", "Крутящий момент Mx", "N*m"},
                                  {"My", "Крутящий момент My", "N*m"},
                                  {"Mz", "Момент Mz", "N*m"}};
// The amplitudes run from 0.004 to 950000, so the pictures show axis labels and values of very
// different lengths, which is what puts the margin alignment to use.
const double kAmplitudes[6] = {30.5, 480, 12400, 0.004, 950000, 2.5};

// One component's settings. Frames and charts are given the addresses of both members, so the
// components are allocated one by one on the heap: their addresses stay fixed while the vector
// grows or is moved out of MakeComponents.
struct Component {
  SensorConfig sensor;
  GraphParametrs params;
};

std::vector<std::unique_ptr<Component>> MakeComponents() {
  std::vector<std::unique_ptr<Component>> out;
  for (int i = 0; i < 6; ++i) {
    auto c = std::make_unique<Component>();
    c->sensor = SensorConfig::Default(i);
    c->sensor.SetNames(kNames[i][0], kNames[i][1]);
    c->sensor.SetUnit(kNames[i][2]);
    // Component 3 swings by about 0.004. Rounded to hundredths like the others it would read as
    // zero, so it gets two more places.
    c->sensor.Decimals = i == 3 ? -4 : -2;
    c->sensor.UpperLimit = float(kAmplitudes[i] * 1.1);
    c->sensor.LowerLimit = float(-kAmplitudes[i] * 1.1);
    c->params.TimeWindow = 20;
    c->params.GraphColor = c->sensor.GraphColor;
    // The axis range is wider than the limits set above, so both limit values lie inside it: for
    // Fx, 30.5 gives limits of ±33.55 and an axis of ±39.65.
    c->params.MaxY = float(kAmplitudes[i] * 1.3);
    c->params.MinY = float(-kAmplitudes[i] * 1.3);
    c->params.AutoScale = 1;
    // Scales with the amplitude, since one fixed span could not suit all six: 0.00004 for Mx, but
    // 9500 for My.
    c->params.MinAutoSpan = float(kAmplitudes[i] / 100);
    out.push_back(std::move(c));
  }
  return out;
}

// A component frame fed 20 s of the simulated signal, with value marks at its highest and lowest point.
TROneSensor* MakeFrame(QWidget* parent, Component& c, int index, bool big, int& margin) {
  // The frame gets the caller's parent and pointers into c, so c has to outlive the frame. The
  // margin goes back to the caller, who sets the chart's left margin once it knows what the whole
  // picture needs.
  auto* frame = new TROneSensor(nullptr, nullptr, parent, true, big, index);
  int full = 0, minimised = 0;
  // Fills the three numbers: full serves for the height below, margin is the caller's, and
  // minimised is not needed here.
  frame->InitOneSensor(false, &c.sensor, &c.params, full, minimised, margin);
  // Starting values beyond any signal value, so the first point sets both extremes. The strict
  // comparisons below keep the earliest of equal points.
  double best = -1e300, worst = 1e300, bestT = 0, worstT = 0;
  float last = 0;
  // 1001 points, 0.02 s apart, cover 0 to 20 s, the same length as the TimeWindow of 20 from
  // MakeComponents.
  for (int k = 0; k <= 1000; ++k) {
    const double t = k * 0.02;
    const double v = Signal(index, t, kAmplitudes[index]);
    frame->Chart()->AddPoint(t, v);
    if (v > best) best = v, bestT = t;
    if (v < worst) worst = v, worstT = t;
    last = float(v);
  }
  const int32_t decimals = c.sensor.Decimals;
  // The mark's text uses the component's own decimals, so it agrees with the precision of the
  // values shown beside it.
  frame->Chart()->AddValueMarker(bestT, best,
                                 QString::fromStdString(FloatToStrDigits(float(best), decimals, false)));
  frame->Chart()->AddValueMarker(worstT, worst,
                                 QString::fromStdString(FloatToStrDigits(float(worst), decimals, false)));
  // Not the curve's last point: minus its absolute value, less 0.3 of the amplitude, is below zero
  // even when the curve ends at 0. For Fy that gives -144 or lower.
  frame->ShowLiveValue(-std::fabs(last) - kAmplitudes[index] * 0.3);  // a negative value: the sign shows
  // A first size only: both callers set the geometry again to fit their picture.
  frame->resize(parent->width(), full + 40);
  return frame;
}

void ComponentFrame() {
  // Declared before host on purpose. Locals are destroyed in reverse order, so the host and its
  // frame are gone before the settings they point to.
  auto components = MakeComponents();
  QWidget host;
  host.resize(640, 130);
  int margin = 0;
  auto* frame = MakeFrame(&host, *components[1], 1, false, margin);
  frame->setGeometry(0, 0, 640, 130);
  // The margin reported by InitOneSensor, plus 8 pixels of space beside the axis labels.
  frame->Chart()->SetLeftMargin(margin + 8);
  Save(Grab(&host), "component_frame.png");
}

void SixComponentStack() {
  auto components = MakeComponents();
  QWidget host;
  host.resize(640, 6 * 100);
  // The window lines the charts up: every chart gets the widest margin.
  std::vector<TROneSensor*> frames;
  // The widest margin is known only after the last frame is made, so the margins are applied in a
  // second pass after this loop.
  int widest = 0;
  for (int i = 0; i < 6; ++i) {
    int margin = 0;
    auto* frame = MakeFrame(&host, *components[size_t(i)], i, true, margin);
    frame->setGeometry(0, i * 100, 640, 100);
    frames.push_back(frame);
    widest = std::max(widest, margin);
  }
  for (TROneSensor* f : frames) f->Chart()->SetLeftMargin(widest + 8);
  Save(Grab(&host), "six_components.png");
}

void Indicators() {
  QWidget host;
  // Each indicator takes a cell of 41 pixels: 2 of gap, 37 of indicator and 2 of gap. The third
  // one therefore starts at 2 * 41 + 2 = 84.
  host.setFixedSize(4 * 41, 120);
  for (int i = 0; i < 4; ++i) {
    auto* indicator = new TRIndicator(nullptr, &host);
    indicator->SetChannelNumber(i + 1);
    indicator->setGeometry(i * 41 + 2, 0, 37, 120);
    // The inner panel is placed by hand to fill the indicator, because setGeometry above moves and
    // sizes the outer widget alone.
    indicator->PanelK->setGeometry(0, 0, 37, 120);
    QPalette p = indicator->StatusControl()->palette();
    // The third channel shows red and the other three green, so the picture holds both states.
    p.setColor(QPalette::Window, i == 2 ? QColor(Qt::red) : QColor(Qt::green));
    indicator->StatusControl()->setPalette(p);
    if (i == 1) indicator->SetButtonColours(Qt::blue, Qt::white);  // the current channel
    indicator->show();
  }
  Save(Grab(&host), "indicators.png");
}

void Navigator() {
  // Declared before the panel, which is given its address and must be destroyed first.
  GraphParametrs params;
  params.TimeWindow = 60;
  params.MinY = -100;
  params.MaxY = 100;
  TRNavigatorPanel nav;
  nav.resize(537, 106);
  nav.InitNavigator(nullptr, &params);
  nav.SelectSeries(0);
  // 3001 points from 0 to 60 s, as long as the time window, go into series 0, the one selected
  // above. The cursor at 21.5 s therefore falls inside the data.
  for (int k = 0; k <= 3000; ++k) nav.AddValue(0, k * 0.02, Signal(0, k * 0.02, 20400) - 200);
  nav.ShowCursor(21.5);
  Save(Grab(&nav), "navigator.png");
}

void ValuePanels() {
  // The configuration is filled in before any panel exists, because the panels take it in their
  // constructors and again for the captions. Slot 0 holds the torque and slot 6 the speed.
  ChannelConfig config;
  config.Sensors[0] = SensorConfig::Default(0);
  config.Sensors[0].SetNames("M", "Крутящий момент");
  config.Sensors[0].SetUnit("N*m");
  config.Sensors[0].Decimals = -2;
  config.Sensors[0].UpperLimit = 400;
  config.Sensors[6].SetNames("n", "Частота");
  config.Sensors[6].SetUnit("rpm");
  config.Sensors[6].UpperLimit = 25500;
  config.ExtraQuantity = 2;
  config.PowerPrefixIndex = 2;  // watts
  QWidget host;
  host.setAutoFillBackground(true);
  host.resize(720, 300);
  auto* big = new TRComplexValueBig(&host, &config);
  big->SetExtraQuantityCaptions(&config);
  big->move(4, 4);
  // Torque, speed and power that belong together: 487.35 N*m at 1480 rpm is about 75.5 kW, close
  // to the 75600 W shown. The other two panels vary the torque alone, to show numbers of other
  // lengths.
  big->ShowValues(-487.35f, 1480, 75600, false);
  big->ShowTime(QStringLiteral("12.35"));
  auto* small = new TRComplexValueSmall(&host, &config);
  small->SetExtraQuantityCaptions(&config);
  small->move(200, 4);
  small->ShowValues(-30.28f, 1480, 75600, false);
  small->ShowTime(QStringLiteral("12.35"));
  auto* top = new TRComplexValueSmall(&host, &config);
  top->SetExtraQuantityCaptions(&config);
  // The same panel class in its other arrangement, placed along the bottom of the picture.
  top->SetPosition(false);
  top->move(4, 262);
  top->ShowValues(-12345.6f, 1480, 75600, false);
  top->ShowTime(QStringLiteral("12.35"));
  SensorConfig sensor = SensorConfig::Default(3);
  sensor.SetNames("Mx", "Крутящий момент Mx");
  sensor.SetUnit("N*m");
  sensor.Decimals = -3;
  int full = 0, minimised = 0;
  // Values from -0.001 to -12345.6 try the panels with a leading zero, with a sign and with many
  // digits.
  const float values[] = {-0.001f, -30.28f, -487.35f, -12345.6f};
  // A grid of two by two: i % 2 picks the column and i / 2 the row, so i = 3 lands at x = 510, y =
  // 104. The large panels fill the left column and the small ones the right.
  for (int i = 0; i < 4; ++i) {
    // The casts give both branches one type; two different derived pointers have no common type
    // for the conditional operator.
    TROneSensorValue* v = i % 2 == 0 ? static_cast<TROneSensorValue*>(new TROSValueBig(&host, 3))
                                     : static_cast<TROneSensorValue*>(new TROSValueSmall(&host, 3));
    v->InitValuePanel(nullptr, &sensor, full, minimised);
    v->move(310 + (i % 2) * 200, 4 + (i / 2) * 100);
    v->ShowValue(values[i], i == 2, false);
  }
  Save(Grab(&host), "value_panels.png");
}

// Returns the chart's drawing as a QPicture, a record of paint commands, so the chart itself can
// be a local that ends here. An index below 0 asks for the time strip instead of a component's
// curve.
QPicture ChartPicture(Component& c, int index, int width, int height, double seconds) {
  TRBaseChart chart;
  chart.resize(width, height);
  // The index becomes unsigned here, and -1 would turn into 4294967295, so the time strip passes
  // 0.
  chart.InitBaseChart(nullptr, false, &c.params, uint32_t(std::max(index, 0)));
  if (index >= 0) {
    // int(20 / 0.02) is 1000, and both ends are included: 1001 points from 0 to 20 s.
    for (int k = 0; k <= int(seconds / 0.02); ++k)
      chart.AddPoint(k * 0.02, Signal(index, k * 0.02, kAmplitudes[index]));
  } else {
    // The time strip: the time axis alone.
    chart.AddPoint(seconds, 0);
    // The strip's value axis is made invisible, but the fixed left margin below still applies, so
    // its time axis starts at the same x as the curves above it.
    chart.ValueAxis()->setTickLabels(false);
    chart.ValueAxis()->setTicks(false);
    chart.ValueAxis()->grid()->setVisible(false);
  }
  // One fixed margin for every picture of the page, since each chart is built on its own and
  // cannot know the label widths of the others.
  chart.SetLeftMargin(80);  // the widest value labels of the page (-1000000)
  return chart.ChartPicture(width, height);
}

// Paints the page through the form's own PaintPage into an image of the form's size; the form need
// not be shown for it.
QImage PageImage(TFBasePrinting& form) {
  QImage image(form.size(), QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so the paper has to be filled in before anything is
  // drawn.
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  form.PaintPage(&painter);
  return image;
}

void PrintPage() {
  auto components = MakeComponents();
  auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  // PDF output needs no printer installed on the machine.
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setPageSize(QPageSize(QPageSize::A4));
  TFMultiPrinting form(nullptr, std::move(printer));
  // The form lives on the stack; with delete-on-close set, closing it would make Qt delete an
  // object it must not free.
  form.setAttribute(Qt::WA_DeleteOnClose, false);
  // The component index is also the slot: 0 to 5 hold the curves and 8 the time strip, while 6 and
  // 7 stay empty. The count of 9 passed to PrintChart covers the empty slots too.
  std::vector<TRPrintAxisRecord> records(9);
  for (int i = 0; i < 6; ++i) {
    Component& c = *components[size_t(i)];
    records[size_t(i)] = TRPrintAxisRecord{
        150,
        0,
        QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kNames[i][1]), QString::fromUtf8(kNames[i][2])),
        ChartPicture(c, i, 600, 150, 20),
        {}};
  }
  records[8] = TRPrintAxisRecord{
      40, 0, QStringLiteral("Время (сек.)"), ChartPicture(*components[0], -1, 600, 40, 20), {}};
  double date = 0, time = 0;
  date = 45366;  // 15.03.2024
  // The time of day is a fraction of a day: 14.5 / 24 is about 0.604, or 14:30.
  time = 14.5 / 24;
  // The height is the sum of the parts: six charts of 150 and a strip of 40 make 940.
  form.PrintChart(600, 6 * 150 + 40, QStringLiteral("Канал 2,  Датчик 6К, ID=0412"), QStringLiteral("Опыт 7"),
                  date + time, 9, records);
  Save(PageImage(form), "print_page.png");
}

// Review's main window with two channel windows in two rows, and its export dialog, over a
// temporary registry and Documents folder (the boxes of a first start are answered).
void ReviewWindows() {
  // Declared first, so the folder is removed last, after the form that works in it.
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString();
  // The Documents folder, the registry file and the archive path are all redirected before the
  // form is built, so its start finds the temporary ones and not the user's.
  qputenv("XDG_DOCUMENTS_DIR", QByteArray::fromStdString(root + "/Documents"));
  platform::RegistryHive::SetCurrentUserPath(root + "/registry.reg");
  QDir().mkpath(QString::fromStdString(root + "/Archive"));
  const std::string program = root + "/bin/Review";
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  hive.WriteString(review::kStoreGlobalKey, "ARXDIR", root + "/Archive");
  // The language is stored under the program's path, so this has to be the same string that
  // MainFormOptions gets below.
  hive.WriteString(platform::kLanguageOverrideKey, program, "RUS");
  // Nobody can press a button in an offscreen run, so message boxes are answered with Ok. The
  // former handler is kept and put back at the end.
  const platform::MessageBoxHandler previous =
      platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
  {
    // Static, so the addresses handed to the channel windows stay valid however long those windows
    // live.
    static std::array<ChannelConfig, 2> configs{};
    configs[0].DecoderType = 13;
    configs[1].DecoderType = 10;
    review::TMainForm form(review::MainFormOptions{program});
    // Delivers the calls queued while the form was being constructed, before it is resized and
    // filled; other kinds of events stay in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the window's preparation
    form.resize(900, 560);
    for (int n = 1; n <= 2; ++n) {
      auto* w = new TFBaseChannel(&form, &form, &configs[size_t(n - 1)], n);
      if (n == 1) {
        const double times[] = {0.0, 12.5, 47.25};
        const int types[] = {10, 12, 11};
        for (int i = 0; i < 3; ++i) {
          // Zeroed first, so the fields not set here hold no leftovers from the stack.
          SobitieRecord r{};
          r.NSobitia = i + 1;
          r.TimeSob = times[i];
          r.TSobitia = types[i];
          w->Events().Append(r);
        }
      }
      form.SetChannelWindow(n, w);
    }
    form.SetChannelCount(2);
    form.show();
    form.ShowExperiment();
    QCoreApplication::processEvents();
    form.APlaceInTwoRow->trigger();
    Save(Grab(&form), "review_main_window.png");

    // The source is taken from the form after both channels are in place. The dialog is declared
    // later than the form and so is destroyed before it.
    review::TFStartConversion dialog(nullptr, 0, form.ExportSourceNow());
    Save(Grab(&dialog), "export_dialog.png");
  }
  // Put back only after the block, so boxes raised while the form is being destroyed are still
  // answered.
  platform::SetMessageBoxHandler(previous);
}

// Review replaying a recorded one-channel experiment (a torque channel), opened through
// its picker over a temporary archive and registry.
void ReviewExperiment() {
  QTemporaryDir tmp;
  const std::filesystem::path root = tmp.path().toStdString();
  qputenv("XDG_DOCUMENTS_DIR", QByteArray::fromStdString((root / "Documents").string()));
  std::filesystem::create_directories(root / "Documents" / "Transducer");
  platform::RegistryHive::SetCurrentUserPath((root / "registry.reg").string());
  const std::filesystem::path archiveRoot = root / "Archive";
  const std::string program = (root / "bin" / "Review").string();
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  hive.WriteString(review::kStoreGlobalKey, "ARXDIR", archiveRoot.string());
  hive.WriteString(platform::kLanguageOverrideKey, program, "RUS");

  ChannelConfig config;
  config.DecoderType = 10;
  config.DecoderOff = 0;
  config.ComponentCount = 1;
  SensorConfig& sensor = config.Sensors[0];
  sensor.InUse = 1;
  sensor.SetNames("M", "Крутящий момент");
  sensor.SetUnit("Н*м");
  sensor.Decimals = -1;
  sensor.UpperLimit = 200;
  sensor.LowerLimit = -200;
  // The recorded extremes lie outside the signal written below, which cannot exceed 100 + 8 = 108
  // either way.
  sensor.RecordedMaximum = 120;
  sensor.RecordedMinimum = -120;
  // Drops the time of day. The whole day makes up the folder path, and the start and stop times
  // are added to it as fractions.
  const double date = std::floor(archive::NowDateTime());
  const std::string relative = archive::ExperimentRelativePath(date, 1);
  ExperimentInfo info = demoarchive::WriteExperiment(
      archiveRoot, relative, "Нагружение вала", config, 1, 4000, [](int64_t i, SampleRecord& r) {
        // 40 s at 100 samples a second.
        const double t = double(i) * 0.01;
        r.Time = t;
        // A 20 s wave with a 1 s ripple: 4000 samples of 0.01 s hold two full waves, and near t =
        // 5.25 the ripple lifts the peak to about 107.7.
        r.SetValue(0, float(100 * std::sin(2 * M_PI * t / 20) + 8 * std::sin(2 * M_PI * t)));
      });
  info.Date = date;
  info.LocalNumber = 1;
  // 10:00, and the stop 40 s later, 40 / 86400 of a day. The numerators are doubles because
  // integer division would give 0.
  info.TimeStart = date + 10.0 / 24;
  info.TimeStop = date + 10.0 / 24 + 40.0 / 86400;
  // Enters the experiment in the archive's catalogue before the form starts, so that the picker
  // has an entry to choose.
  TArchiveContents(archiveRoot.string()).AddExperiment(info);

  const platform::MessageBoxHandler previous =
      platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
  // A modal dialog would wait for a user for ever. The picker is answered by choosing its first
  // entry, which is the one experiment written above; any other dialog is rejected.
  platform::SetModalDialogHandler([](QDialog& d) {
    auto* picker = qobject_cast<TFArchiveFileSelection*>(&d);
    if (picker == nullptr) return int(QDialog::Rejected);
    return pickersteps::PickFirst(*picker);
  });
  {
    review::TMainForm form(review::MainFormOptions{program});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the window's preparation
    form.resize(1280, 640);
    form.show();
    form.ANewObj->trigger();
    QElapsedTimer waited;
    waited.start();
    // Opening goes on while events are processed, so the loop keeps serving them in slices of up
    // to 20 ms. After 10 s it gives up, and the check below reports a window that never came.
    while (form.Opening() && waited.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    // A missing channel window is counted as a failure, but the picture is still saved and shows
    // the state Review stopped in.
    if (form.ChannelWindow(1) == nullptr) {
      std::fprintf(stderr, "screenshots: Review did not open the experiment\n");
      ++g_failures;
    }
    form.AWindowMaximized->trigger();
    QCoreApplication::processEvents();
    Save(Grab(&form), "review_experiment.png");
  }
  platform::SetModalDialogHandler({});
  platform::SetMessageBoxHandler(previous);
  // The path is process-wide and points into the temporary folder, which is removed on return, so
  // it is cleared before that.
  platform::RegistryHive::SetCurrentUserPath({});
}

// The configurator's window with three decoders (a D34 on USB, a D31 on RS-232 and a CAN indicator)
// over a scratch store; the second panel collapsed.
void Configurator() {
  QTemporaryDir dir;
  const std::filesystem::path hiveFile = std::filesystem::path(dir.path().toStdString()) / "registry.reg";
  platform::RegistryHive::SetCurrentUserPath(hiveFile);
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  // COM3 is mapped to /dev/null, a device that exists on the machine without any hardware
  // attached.
  hive.WriteString(platform::kPortsKey, "COM3", "/dev/null");
  // A machine of its own with a CAN interface, which the CAN indicator's list shows under COM3.
  const std::filesystem::path machine = std::filesystem::path(dir.path().toStdString()) / "machine";
  std::filesystem::create_directories(machine / "sys" / "class" / "net" / "can0");
  // On Linux a network interface's type file holds its hardware type, and 280 is the one for CAN.
  // This file makes can0 look like a CAN interface under the false root set next.
  std::ofstream(machine / "sys" / "class" / "net" / "can0" / "type") << "280\n";
  platform::SetDeviceRoot(machine);
  hive.WriteString(vci::kCanPortsKey, "COM3", "can0");
  hive.WriteDword(kGlobalKey, "KolKan", 3);
  // In channel order, matching the comment above: the D34, the D31, then the CAN indicator.
  // Everything is written to the store before the form is built, since the form reads it from
  // there.
  const uint32_t types[3] = {10, 9, 22};
  for (int n = 1; n <= 3; ++n) hive.WriteDword(ChannelKey(n), "DecoderType", types[n - 1]);
  hive.WriteString(ChannelKey(1), "DatchikID", "0412A0");
  hive.WriteDword(ChannelKey(1), "ComPortNumber", 3);
  hive.WriteDword(ChannelKey(2), "Collapsed", 1);
  hive.WriteDword(ChannelKey(3), "ComPortNumber", 3);
  {
    // The form is given these three objects, so they are declared before it and outlive it.
    GlobalSettings g;
    std::array<ChannelConfig, kMaxChannels> channels;
    std::array<DecoderParams, kMaxChannels> params;
    configurator::TMainForm form({}, hive, g, channels, params);
    form.resize(1000, 300);
    form.show();
    // The configuration (read on the window's runner), the rows, then their port lists (listed on
    // threads of their own).
    QElapsedTimer waited;
    waited.start();
    // Searches the combo boxes anew on each call, because the rows and their port lists appear
    // while the loop below runs.
    auto listing = [&form] {
      for (QComboBox* box : form.findChildren<QComboBox*>())
        if (const auto* list = dynamic_cast<platform::TPortListBox*>(box); list != nullptr && list->Listing())
          return true;
      return false;
    };
    // At least five passes, since nothing may have started yet and both checks would then read as
    // finished. After that it goes on while something is being read or listed, for 10 s at most.
    for (int i = 0; i < 5 || ((form.Reading() || listing()) && waited.elapsed() < 10000); ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    // The form is already shown and its events are processed, so it is grabbed directly instead of
    // through Grab.
    Save(form.grab().toImage(), "configurator.png");
  }
  platform::SetDeviceRoot({});
  platform::RegistryHive::SetCurrentUserPath({});
}

// Quillon's main window over half a minute of a loading-unloading cycle: the moment Mz (Y) against
// the force Fz (X), three cycles with hysteresis, the extremes marked; a temporary archive and
// registry.
void QuillonWindow() {
  QTemporaryDir dir;
  const std::filesystem::path root = dir.filePath(QStringLiteral("Archive")).toStdString();
  platform::RegistryHive::SetCurrentUserPath(dir.filePath(QStringLiteral("registry.reg")).toStdString());
  {
    // The inner scope ends the registry object before the form is built and reads the archive
    // path.
    platform::TRegistry reg;
    reg.OpenKey(quillon::kGlobalKey, true);
    reg.WriteString("ARXDIR", root.string());
  }
  ChannelConfig config;
  config.DecoderType = 13;
  // All slots are switched off first, so that just the two enabled below are in use.
  for (auto& sensor : config.Sensors) sensor.InUse = 0;
  const char* names[2][3] = {{"Fz", "Сила Fz", "кН"}, {"Mz", "Момент Mz", "Н*м"}};
  for (int k = 0; k < 2; ++k) {
    // Slot 2 for the force and slot 5 for the moment; the sample function below has to write to
    // the same two.
    SensorConfig& sensor = config.Sensors[size_t(k == 0 ? 2 : 5)];
    sensor.InUse = 1;
    sensor.SetNames(names[k][0], names[k][1]);
    sensor.SetUnit(names[k][2]);
    sensor.Decimals = -2;
    sensor.UpperLimit = 100;
    sensor.LowerLimit = -100;
  }
  const ExperimentInfo info = demoarchive::WriteExperiment(
      root, "MAR-24\\D15\\Experiment.001", "Нагружение", config, 8, 3000, [](int64_t i, SampleRecord& r) {
        // 3000 samples of 0.01 s make 30 s, which is three cycles of 10 s.
        const double t = double(i) * 0.01;
        const double phase = 2 * M_PI * t / 10;
        r.Time = t;
        const double fz = 40 * (1 - std::cos(phase)) + 0.3 * std::sin(7 * phase);
        r.SetValue(2, float(fz));
        // The sine term opens the loop. At t = 2.5 the force is 39.7 and the moment about 32.8; at
        // t = 7.5 the force is 40.3 but the moment about 15.2.
        r.SetValue(5, float(0.6 * fz + 9 * std::sin(phase)));
      });
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
  {
    quillon::TMainForm form;
    form.resize(1128, 556);
    // The loading and the graph's walk run on the window's runner: the picture waits for them.
    auto settle = [&form] {
      QElapsedTimer waited;
      waited.start();
      while ((form.Busy() || form.RArchiveService1->Busy()) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    form.show();  // the archive listed on the browser's runner
    settle();
    // Loading starts only after the archive listing has settled, and the axis choices below wait
    // for the load in turn.
    form.LoadExperiment(info);
    settle();
    form.CBXVariable->setCurrentIndex(1);
    form.CBYVariable->setCurrentIndex(1);
    form.CBYVariableChange();
    form.BGraphReflectionClick();
    settle();
    // Marks the extremes after the graph's walk has finished, so they are sought on the complete
    // curve.
    form.MarkExtremums();
    form.MoveCursorTo(60, false, true);
    Save(Grab(&form), "quillon.png");
  }
  platform::SetMessageBoxHandler({});
  platform::RegistryHive::SetCurrentUserPath({});
}

}  // namespace

// The two correction dialogs on a window without a decoder: a single-component force transducer
// and a six-component one of the first layout.
void CorrectionDialogs() {
  QObject host;
  static ChannelConfig single;
  TFBaseChannel singleWindow(&host, nullptr, &single, 1);
  ServiceInfoBytes s{};
  const uint8_t head[] = {0x12, 0x96, 0x2A, 150, 10, 60, 0, 30, 14, 12, 26, 20, 30, 0xC7};
  // Spaces fill the whole block first; the head then covers bytes 0 to 13 and the text starts at
  // byte 31.
  std::fill(s.begin(), s.end(), uint8_t{0x20});
  std::copy(std::begin(head), std::end(head), s.begin());
  const std::string text = platform::Utf8ToCp1251("Стенд 3");  // the block holds Windows-1251
  // Seven characters take seven bytes in Windows-1251, bytes 31 to 37, and the closing zero goes
  // to 38. In UTF-8 the same text would take 12.
  std::copy(text.begin(), text.end(), s.begin() + 31);
  s[31 + text.size()] = 0;
  singleWindow.State().SetServiceInfo(s);
  // The block and the identified mark are set before the dialog is built, because the dialog gets
  // its data through this window.
  singleWindow.State().SetIdentified(1);
  TFCorrectionTrSingle singleDialog(singleWindow.DialogOwners().Writes());
  singleDialog.show();
  QCoreApplication::processEvents();
  Save(Grab(&singleDialog), "correction_single.png");

  static ChannelConfig multi;
  multi.DecoderTypeDetail = 0;
  TFBaseChannel multiWindow(&host, nullptr, &multi, 2);
  ServiceInfoBytes m{};
  // This block starts from zeros instead of spaces, so bytes not set below stay 0.
  m.fill(0);
  for (size_t c = 0; c < 6; ++c) m[c] = 0xC6;  // degree 12, multiplier 5
  m[6] = 17;
  for (size_t c = 7; c < 13; ++c) m[c] = 128;
  m[13] = 0x12;  // Fx corrected by Fy, -3
  m[14] = 0x83;
  m[26] = 0;
  m[27] = 60;
  m[28] = 30;
  m[29] = 14;
  m[30] = 12;
  m[31] = 26;
  multiWindow.State().SetServiceInfo(m);
  multiWindow.State().SetIdentified(1);
  TFCorrectionTrMulti multiDialog(multiWindow.DialogOwners().Writes());
  multiDialog.show();
  QCoreApplication::processEvents();
  Save(Grab(&multiDialog), "correction_multi.png");
}

// Transducer's zero setting over two connected channels (one six-component) with means shown and
// one zero set, and the about box.
class ZeroShotWindow : public TFBaseChannel, public TNoChannelView {
 public:
  ZeroShotWindow(QObject* hostWindow, ChannelConfig* config, int32_t channel)
      : TFBaseChannel(hostWindow, nullptr, config, channel) {
    // The window is its own view, so what the base class asks of its view reaches the override
    // below.
    SetView(this);
  }
  // Answers from the identifier text and corrections stored in the window's state, without asking
  // a device, and returns 0 in every case. The span has room for exactly six values.
  int32_t GetCorrections(std::string& idText, std::span<float, 6> values) override {
    idText = State().IdentifierText();
    std::copy(State().Corrections().begin(), State().Corrections().end(), values.begin());
    return 0;
  }
};

void ZeroSettingAndAbout() {
  const auto previous =
      platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
  // Declared before the windows and therefore destroyed after them: the windows point into these
  // configurations, which also own the decoders.
  std::array<ChannelConfig, 2> configs;
  std::vector<std::unique_ptr<TFBaseChannel>> windows;
  std::vector<TDecoder*> decoders;
  const uint8_t types[2] = {10, 13};
  for (int i = 0; i < 2; ++i) {
    // A reference into the shared table, not a copy, because the decoder created below is given
    // its address.
    DecoderParams& p = DecoderParamsTable()[size_t(i)];
    p.DecoderOff = 0;
    p.DatchikOff = 0;
    configs[size_t(i)].DecoderType = types[i];
    configs[size_t(i)].DecoderOff = 0;
    configs[size_t(i)].DatchikOff = 0;
    configs[size_t(i)].DecoderObject = std::make_unique<TDecoder>(uint32_t(i + 1), 0, &p);
    decoders.push_back(configs[size_t(i)].DecoderObject.get());
    windows.push_back(std::make_unique<ZeroShotWindow>(nullptr, &configs[size_t(i)], i + 1));
    windows.back()->State().SetIdentifierText(i == 0 ? "16962a" : "3f0011");
    windows.back()->State().SetDisplayDecimals(TChannelState::Decimals{-2, -2, -2, -2, -2, -2});
    windows.back()->State().SetCorrections({0.12f, -0.5f, 0, 0, 0, 0});
  }
  {
    // Channel numbers start at 1 and vector indexes at 0, hence n - 1. A number above 2 gets a
    // null window.
    transducer::TFNastrNull dialog(
        nullptr, [&](int32_t n) { return n <= 2 ? windows[size_t(n - 1)].get() : nullptr; }, 2);
    DecoderDataRecord r{};
    // Six different values in steps of 1.25, from -0.75 to 5.5, so the components can be told
    // apart in the picture.
    for (int i = 0; i < 6; ++i) r.Values[i] = 1.25f * float(i + 1) - 2.0f;
    // Feeds one record to each decoder's listeners and then runs the timer's handler by hand, so
    // the means are shown without waiting for a tick.
    for (TDecoder* d : decoders) d->NotifyDataListeners(&r);
    dialog.ReflectionTimerTimer();
    dialog.Row(1)->CBSelection->setChecked(true);
    dialog.BBNullClick();
    // Feeds the same record again after the zero is set, so that the picture shows the means taken
    // with the new zero.
    for (TDecoder* d : decoders) d->NotifyDataListeners(&r);
    dialog.ReflectionTimerTimer();
    Save(Grab(&dialog), "zero_setting_dialog.png");
    // Stops the ticks before the dialog, its windows and the decoders are taken down.
    dialog.ReflectionTimer->stop();
  }
  // Destroys the windows while message boxes are still answered automatically, and before the
  // decoders and configurations go.
  windows.clear();
  platform::SetMessageBoxHandler(previous);
}

int main(int argc, char** argv) {
  // Qt reads this variable when QApplication is constructed, so it is set before that. A platform
  // the user has chosen is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Substitutes are in place before any widget is made, so no picture is laid out with other font
  // widths.
  platform::InstallFontSubstitutes();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // A fixed point instead of the machine's separator makes the pictures the same everywhere; the
  // locale installed next gets the same character.
  UserFormatSettings().decimalSeparator = '.';
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  g_folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/images");
  // mkpath also succeeds for a folder that already exists, so this stops the run just when there
  // is no place to write.
  if (!QDir().mkpath(g_folder)) {
    std::fprintf(stderr, "screenshots: cannot make %s\n", qPrintable(g_folder));
    return 1;
  }
  // Prints the font families really used, since the text in the pictures depends on what is
  // installed on the machine.
  std::printf("fonts: Tahoma -> %s, Courier New -> %s\n",
              qPrintable(platform::ResolvedFontFamily(QStringLiteral("Tahoma"))),
              qPrintable(platform::ResolvedFontFamily(QStringLiteral("Courier New"))));
  ComponentFrame();
  SixComponentStack();
  Indicators();
  Navigator();
  ValuePanels();
  PrintPage();
  ReviewWindows();
  ReviewExperiment();
  Configurator();
  QuillonWindow();
  CorrectionDialogs();
  ZeroSettingAndAbout();
  // The windows' work handed over as they went (their devices' closes) ends here, as in a program.
  platform::TRequestRunner::JoinRetired();
  return g_failures == 0 ? 0 : 1;
}
