// Print forms: page proportions, header texts, axis units, the rows of the multi-row form, the
// failure of a missing picture, and a printout to PDF.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <memory>

#include "archive/date_time.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/chart_marks.h"
#include "channels/printing/base_printing.h"
#include "chart_test_support.h"
#include "tools/pdf_text.h"

namespace {

[[maybe_unused]] auto* const kPrintFormsEnv =
    ::testing::AddGlobalTestEnvironment(new charttest::QtEnvironment);

// A paint device that keeps the texts drawn on it.
class TextRecorder : public QPaintDevice {
 public:
  QStringList texts;

  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return 2000;
      case PdmHeight:
        return 2800;
      case PdmWidthMM:
        return 210;
      case PdmHeightMM:
        return 297;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 240;
      case PdmDepth:
        return 32;
      case PdmNumColors:
        return INT_MAX;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return int(QPaintDevice::devicePixelRatioFScale());
      default:
        return 0;
    }
  }

 private:
  class Engine : public QPaintEngine {
   public:
    explicit Engine(TextRecorder* owner) : QPaintEngine(QPaintEngine::AllFeatures), owner_(owner) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { owner_->texts << item.text(); }
    Type type() const override { return QPaintEngine::User; }

   private:
    TextRecorder* owner_;
  };
  mutable Engine engine_{this};
};

std::unique_ptr<QPrinter> PdfPrinter(const QString& file) {
  auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(file);
  printer->setPageSize(QPageSize(QPageSize::A4));
  printer->setPageOrientation(QPageLayout::Portrait);
  return printer;
}

QPicture ChartPicture(int width = 600, int height = 200) {
  static GraphParametrs params;
  params.TimeWindow = 10;
  params.MaxY = 10;
  params.MinY = -10;
  TRBaseChart chart;
  chart.resize(width, height);
  chart.InitBaseChart(nullptr, false, &params, 0);
  for (int i = 0; i < 100; ++i) chart.AddPoint(i * 0.1, std::sin(i * 0.1) * 5);
  chart.SetLeftMargin(chart.UpdateAxisMargin());  // as its window sets it: the tick labels inside
  return chart.ChartPicture();
}

// A record as the charts hand it over: the picture of the window's chart, and the chart drawn
// anew for the place the page gives it.
TRPrintAxisRecord ChartRecord(int32_t height, int32_t width, const QString& title) {
  return TRPrintAxisRecord{height, width, title, ChartPicture(),
                           [](int w, int h) { return ChartPicture(w, h); }};
}

double SomeDay() {
  double date = 0, time = 0;
  archive::TryEncodeDate(2024, 3, 15, date);
  archive::TryEncodeTime(14, 30, 5, 0, time);
  return date + time;
}

int PageCount(const QByteArray& pdf) {
  int pages = 0;
  for (int at = pdf.indexOf("/Type /Page"); at >= 0; at = pdf.indexOf("/Type /Page", at + 1))
    if (pdf.mid(at + 11, 1) != "s") ++pages;
  return pages;
}

// The chart's printed picture keeps the marks the user set (a marked maximum) and leaves out the
// readout of a point the user clicked, which the screen keeps until it is taken away.
TEST(PrintFormsTest, APointsReadoutIsNotPrinted) {
  static GraphParametrs params;
  params.TimeWindow = 10;
  params.MaxY = 10;
  params.MinY = -10;
  TRBaseChart chart;
  chart.resize(600, 300);
  chart.InitBaseChart(nullptr, false, &params, 0);
  for (int i = 0; i < 100; ++i) chart.AddPoint(i * 0.1, std::sin(i * 0.1) * 5);
  chart.AddValueMarker(1.6, 5, QStringLiteral("Maximum 5"));
  chart.AddPointReadout(4.7, -5, QStringLiteral("X=4.7000\r\nY=-5"));
  TextRecorder recorder;
  {
    QPainter painter(&recorder);
    painter.drawPicture(0, 0, chart.ChartPicture());
  }
  const QString printed = recorder.texts.join(QLatin1Char('|'));
  EXPECT_TRUE(printed.contains(QStringLiteral("Maximum"))) << printed.toStdString();
  EXPECT_FALSE(printed.contains(QStringLiteral("X=4.7"))) << printed.toStdString();
  // The screen still shows both.
  QStringList shown;
  for (const QVariant& mark : chart.ValueMarker()->PlacedMarks())
    shown << mark.toMap()[QStringLiteral("text")].toString();
  EXPECT_EQ(shown.size(), 2) << shown.join(QLatin1Char('|')).toStdString();
}

// An event's label is filled up with blanks to its full length, so its box runs the chart's height
// and the legend may lie over its empty end: the page's reading takes only what can be seen as a
// text's place, and finds no overlap or text beyond the page there.
TEST(PrintFormsTest, BlanksThatFillALabelTakeNoRoomOnThePage) {
  QTemporaryDir dir;
  const QString file = dir.filePath("label.pdf");
  {
    auto printer = PdfPrinter(file);
    QPainter painter(printer.get());
    painter.drawText(QPointF(90, 150), QStringLiteral("Крутящий момент (kNm)"));
    painter.translate(100, 400);
    painter.rotate(-90);
    painter.drawText(QPointF(0, 0),
                     QStringLiteral("7.[37.71s] Конец измерений").leftJustified(100, QLatin1Char(' ')));
  }
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const std::vector<pdftext::PageLayout> pages = pdftext::ReadPages(pdf.readAll());
  ASSERT_EQ(pages.size(), 1u);
  // The page holds no chart picture: only what it says of its texts counts here.
  QStringList textProblems = pdftext::PageProblems(pages[0]);
  textProblems.removeIf([](const QString& p) { return !p.startsWith(QStringLiteral("text")); });
  EXPECT_EQ(textProblems, QStringList());
  double labelHeight = 0;
  for (const pdftext::TextLine& t : pages[0].texts)
    if (t.text.contains(QStringLiteral("Конец"))) labelHeight = std::max(labelHeight, t.box.height());
  EXPECT_GT(labelHeight, 0.0);
  EXPECT_LT(labelHeight, 200.0) << "the blanks after the label are no part of its box";
}

TEST(PrintFormsTest, UnitOfTitleTable) {
  struct Case {
    const char* title;
    const char* unit;
  };
  for (const Case& c : {Case{"Крутящий момент (N*m)", "N*m"}, Case{"Без единицы", ""}, Case{"Сила (kN", ""},
                        Case{"Сила kN)", ""}, Case{"a) (b", ""}, Case{"x (y) (z)", "y"}, Case{"x ()", ""}}) {
    EXPECT_EQ(UnitOfTitle(QString::fromUtf8(c.title)), QString::fromUtf8(c.unit)) << c.title;
  }
}

TEST(PrintFormsTest, ComplexFormPrintsToPdfWithItsHeader) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("chart.pdf");
  QPointer<TFComplexPrinting> form = new TFComplexPrinting(nullptr, PdfPrinter(file));
  std::vector<TRPrintAxisRecord> records(8);
  records[0] = TRPrintAxisRecord{0, 40, QStringLiteral("Крутящий момент (N*m)"), ChartPicture()};
  records[1] = TRPrintAxisRecord{0, 30, QStringLiteral("Частота вращения (rpm)"), QPicture()};
  form->PrintChart(600, 200, QStringLiteral("Канал 1,  Датчик Т, ID=01"), QStringLiteral("Опыт 7"), SomeDay(),
                   2, records);
  EXPECT_FALSE(form->NoPrint());
  EXPECT_TRUE(form->Label1->text().startsWith(QStringLiteral("Эксперимент = Опыт 7  Дата = ")));
  EXPECT_TRUE(form->Label1->text().contains(QStringLiteral("    Время = ")));
  EXPECT_EQ(form->Label2->text(), QStringLiteral("Канал 1,  Датчик Т, ID=01"));
  EXPECT_EQ(form->LTimeTitle->text(), QStringLiteral("Время (сек.)      "));
  EXPECT_EQ(form->Label5->text(), "N*m");
  EXPECT_EQ(form->Label4->text(), "rpm");
  EXPECT_TRUE(form->Label3->isHidden());
  EXPECT_EQ(form->Label5->width(), int(40 * form->HorizontalScale()));
  EXPECT_FALSE(form->Img[0]->Picture().isNull());
  EXPECT_EQ(form->P[0]->height(), form->PanelForImages->height());  // the one picture fills the panel

  // What the page gets drawn: the header texts and the axis units.
  TextRecorder recorder;
  form->PrintForm(&recorder);
  const QString drawn = recorder.texts.join(QString());  // text items come in runs of one script
  EXPECT_TRUE(drawn.contains(form->Label1->text())) << drawn.toStdString();
  EXPECT_TRUE(drawn.contains(QStringLiteral("Канал 1,  Датчик Т, ID=01")));
  EXPECT_TRUE(drawn.contains(QStringLiteral("N*m")));

  // Shown, it prints itself on its first message and closes (and is freed).
  form->show();
  QCoreApplication::sendPostedEvents(form.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray bytes = pdf.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  EXPECT_EQ(PageCount(bytes), 1);
  EXPECT_GT(bytes.size(), 5000);
}

// The form is the whole page whatever the chart's shape (a wide chart on a portrait sheet once
// took its top quarter): the chart keeps its window's width at the page's scale and is drawn anew
// as high as the page leaves it, never stretched.
TEST(PrintFormsTest, ThePageIsFilledWhateverTheChartsShape) {
  auto printer = PdfPrinter(QString());
  const QSizeF inches = printer->pageLayout().paintRect(QPageLayout::Inch).size();
  TFComplexPrinting form(nullptr, std::move(printer));
  form.setAttribute(Qt::WA_DeleteOnClose, false);
  for (const QSize chart : {QSize(4000, 200), QSize(600, 200), QSize(200, 4000)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(chart.width()).arg(chart.height()).toStdString());
    std::vector<TRPrintAxisRecord> records(1);
    QSize asked;
    records[0] = TRPrintAxisRecord{0, 40, QStringLiteral("Сила"), ChartPicture(), [&asked](int w, int h) {
                                     asked = QSize(w, h);
                                     return ChartPicture();
                                   }};
    form.PrintChart(chart.width(), chart.height(), QString(), QString(), SomeDay(), 1, records);
    EXPECT_EQ(form.width(), int(inches.width() * form.logicalDpiX()));
    EXPECT_EQ(form.height(), int(inches.height() * form.logicalDpiY()));
    EXPECT_NEAR(form.HorizontalScale(), form.PanelForImages->width() / double(chart.width()), 1e-6);
    // Drawn for its place in the chart's own pixels: as wide as the chart, as high as the place
    // at that scale.
    const QSize place = form.Img[0]->size();
    EXPECT_NEAR(asked.width(), place.width() / form.HorizontalScale(), 1.0);
    EXPECT_NEAR(asked.height(), place.height() / form.HorizontalScale(), 1.0);
    EXPECT_GT(place.height(), form.height() * 3 / 4) << "the chart takes the page's height";
  }
  EXPECT_TRUE(form.Label1->text().startsWith(QStringLiteral("Дата = ")));  // no experiment name
  EXPECT_TRUE(form.Label4->isHidden());
}

TEST(PrintFormsTest, MultiRowFormMapsRowsToComponentsAndTheTimeStrip) {
  TFMultiPrinting form(nullptr, PdfPrinter(QString()));
  form.setAttribute(Qt::WA_DeleteOnClose, false);
  std::vector<TRPrintAxisRecord> records(9);
  const QPicture picture = ChartPicture();
  records[0] = TRPrintAxisRecord{100, 0, QStringLiteral("Fx (N)"), picture};
  records[2] = TRPrintAxisRecord{100, 0, QStringLiteral("Fz (N)"), picture};
  records[8] = TRPrintAxisRecord{30, 0, QStringLiteral("Время (сек.)"), picture};
  form.PrintChart(600, 230, QStringLiteral("Канал 2"), QString(), SomeDay(), 9, records);
  EXPECT_FALSE(form.NoPrint());
  for (int row = 0; row < TFBasePrinting::kRows; ++row) {
    const bool present = row == 0 || row == 2 || row == 8;
    EXPECT_EQ(!form.P[size_t(row)]->isHidden(), present) << row;
    EXPECT_EQ(!form.PVT[size_t(row)]->isHidden(), present) << row;
    EXPECT_EQ(form.Img[size_t(row)]->Picture().isNull(), !present) << row;
  }
  EXPECT_EQ(form.VT[0]->text(), QStringLiteral("Fx (N)"));  // component 0 is printed
  EXPECT_EQ(form.VT[2]->text(), QStringLiteral("Fz (N)"));
  EXPECT_EQ(form.VT[8]->text(), QStringLiteral("Время (сек.)"));
  // The time strip at the page's scale, last; the component rows share the rest of the panel in
  // proportion to their charts, edges rounded from the running sum: the rows fill the page.
  const int strip = int(30 * form.HorizontalScale());
  const double scale = (form.PanelForImages->height() - strip) / 200.0;
  EXPECT_EQ(form.P[0]->height(), int(100 * scale));
  EXPECT_EQ(form.P[2]->y(), int(100 * scale));  // the rows follow each other from the top
  EXPECT_EQ(form.P[8]->y(), int(200 * scale));
  EXPECT_EQ(form.P[8]->height(), strip);
  EXPECT_LE(form.P[8]->geometry().bottom(), form.PanelForImages->height() - 1);
  EXPECT_GE(form.P[8]->geometry().bottom(), form.PanelForImages->height() - 2);
  EXPECT_TRUE(form.LTimeTitle->isHidden());
  EXPECT_TRUE(form.Label5->isHidden());
}

// ---- The real printer path: a PDF with text, vectors and its rows on the page -----------------------

std::unique_ptr<QPrinter> Printer(const QString& file, QPrinter::PrinterMode mode) {
  auto printer = std::make_unique<QPrinter>(mode);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(file);
  printer->setPageSize(QPageSize(QPageSize::A4));
  printer->setPageOrientation(QPageLayout::Portrait);
  return printer;
}

// Shows the form, which prints itself on its first message and closes; returns the PDF.
QByteArray PrintThroughThePrinter(QPointer<TFBasePrinting> form, const QString& file) {
  form->show();
  QCoreApplication::sendPostedEvents(form.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  QFile pdf(file);
  if (!pdf.open(QIODevice::ReadOnly)) return QByteArray();
  return pdf.readAll();
}

// Qt's PDF engine maps the space glyph to a tab in its ToUnicode tables, and splits a line into
// runs by script: compare texts without white space, runs joined.
QString NoSpaces(QString s) {
  s.removeIf([](QChar c) { return c.isSpace(); });
  return s;
}

constexpr qint64 kPageBound = 300 * 1024;

TEST(PrintFormsTest, ComplexFormPrintsTextAndVectorsToThePrinter) {
  for (QPrinter::PrinterMode mode : {QPrinter::ScreenResolution, QPrinter::HighResolution}) {
    SCOPED_TRACE(mode == QPrinter::ScreenResolution ? "screen resolution" : "high resolution");
    QTemporaryDir dir;
    const QString file = dir.filePath("complex.pdf");
    QPointer<TFBasePrinting> form = new TFComplexPrinting(nullptr, Printer(file, mode));
    std::vector<TRPrintAxisRecord> records(8);
    records[0] = ChartRecord(0, 40, QStringLiteral("Крутящий момент (N*m)"));
    records[1] = ChartRecord(0, 30, QStringLiteral("Частота вращения (rpm)"));
    form->PrintChart(600, 200, QStringLiteral("Канал 1,  Датчик Т, ID=01"), QStringLiteral("Опыт 7"),
                     SomeDay(), 2, records);
    const QByteArray bytes = PrintThroughThePrinter(form, file);
    ASSERT_TRUE(bytes.startsWith("%PDF"));
    const pdftext::Document doc = pdftext::Read(bytes);
    EXPECT_EQ(doc.pages, 1);
    const QString all = NoSpaces(doc.runs.join(QString()));
    for (const char* title :
         {"Канал 1,  Датчик Т, ID=01", "N*m", "rpm", "Время (сек.)", "Эксперимент = Опыт 7"})
      EXPECT_TRUE(all.contains(NoSpaces(QString::fromUtf8(title)))) << title << "\n" << all.toStdString();
    // The chart's own tick labels come through as text too (the picture is replayed, not rasterised).
    EXPECT_TRUE(doc.runs.contains(QStringLiteral("-5")) && doc.runs.contains(QStringLiteral("5")))
        << doc.runs.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(bytes.contains("/Subtype /Image"));
    EXPECT_LT(bytes.size(), kPageBound * doc.pages);
    RecordProperty("pdf_bytes", int(bytes.size()));
  }
}

TEST(PrintFormsTest, MultiRowFormFitsThePageAndPrintsItsTitles) {
  QTemporaryDir dir;
  const QString file = dir.filePath("multi.pdf");
  QPointer<TFBasePrinting> form = new TFMultiPrinting(nullptr, Printer(file, QPrinter::HighResolution));
  std::vector<TRPrintAxisRecord> records(9);
  const QPicture picture = ChartPicture();
  const char* const titles[] = {"Fx (N)",   "Fy (N)",   "Fz (N)", "Mx (N*m)",
                                "My (N*m)", "Mz (N*m)", "T (C)",  "P (bar)"};
  for (int i = 0; i < 8; ++i) records[size_t(i)] = ChartRecord(113, 0, QString::fromUtf8(titles[i]));
  records[8] = ChartRecord(30, 0, QStringLiteral("Время (сек.)"));
  // The window's height as the chart height: the rows and the strip (the +2 of each row overflowed it).
  form->PrintChart(600, 8 * 113 + 30, QStringLiteral("Канал 2"), QString(), SomeDay(), 9, records);
  // Every row, the time strip last, lies inside the picture panel, and the panel inside the form.
  for (int row = 0; row < TFBasePrinting::kRows; ++row) {
    const QRect r(form->P[size_t(row)]->mapTo(form.data(), QPoint()), form->P[size_t(row)]->size());
    EXPECT_TRUE(form->rect().contains(r)) << row;
    EXPECT_LE(form->P[size_t(row)]->geometry().bottom(), form->PanelForImages->height() - 1) << row;
    const QRect t(form->VT[size_t(row)]->mapTo(form.data(), QPoint()), form->VT[size_t(row)]->size());
    EXPECT_TRUE(form->rect().contains(t)) << row;
  }
  // The time strip's caption is drawn whole inside its row.
  QLabel* strip = form->VT[8];
  EXPECT_LE(
      strip->fontMetrics()
          .boundingRect(strip->contentsRect(), int(strip->alignment()) | Qt::TextWordWrap, strip->text())
          .height(),
      strip->contentsRect().height());
  const QByteArray bytes = PrintThroughThePrinter(form, file);
  ASSERT_TRUE(bytes.startsWith("%PDF"));
  const pdftext::Document doc = pdftext::Read(bytes);
  EXPECT_EQ(doc.pages, 1);
  const QString all = NoSpaces(doc.runs.join(QString()));
  for (const char* title : titles)
    EXPECT_TRUE(all.contains(NoSpaces(QString::fromUtf8(title)))) << title << " " << all.toStdString();
  EXPECT_TRUE(all.contains(NoSpaces(QStringLiteral("Время (сек.)")))) << all.toStdString();
  EXPECT_FALSE(bytes.contains("/Subtype /Image"));
  EXPECT_LT(bytes.size(), kPageBound * doc.pages);
  RecordProperty("pdf_bytes", int(bytes.size()));
}

// A printer takes its resolution from the print dialog (1200 dpi for a PDF file, 300 or 600 for
// many printers): the page must look the same at every one, as the form lays it out.
TEST(PrintFormsTest, PageLooksAlikeAtEveryPrinterResolution) {
  for (const bool multi : {false, true}) {
    std::vector<pdftext::TextLine> reference;
    for (const int resolution : {0, 300, 1200}) {  // 0: the screen's
      SCOPED_TRACE(QStringLiteral("%1 form, %2 dpi")
                       .arg(multi ? "multi-row" : "single")
                       .arg(resolution)
                       .toStdString());
      QTemporaryDir dir;
      const QString file = dir.filePath("page.pdf");
      auto printer = Printer(file, resolution == 0 ? QPrinter::ScreenResolution : QPrinter::HighResolution);
      if (resolution != 0) printer->setResolution(resolution);
      QPointer<TFBasePrinting> form;
      std::vector<TRPrintAxisRecord> records(9);
      if (multi) {
        form = new TFMultiPrinting(nullptr, std::move(printer));
        const char* const titles[] = {"Fx (kN)", "Fy (kN)", "Fz (kN)", "Mx (kNm)", "My (kNm)", "Mz (kNm)"};
        for (int i = 0; i < 6; ++i) records[size_t(i)] = ChartRecord(113, 0, QString::fromUtf8(titles[i]));
        records[8] = ChartRecord(30, 0, QStringLiteral("Время (сек.)"));
        form->PrintChart(600, 6 * 113 + 30, QStringLiteral("Канал 2,  Датчик Ш, ID=02"),
                         QStringLiteral("Опыт 7"), SomeDay(), 9, records);
      } else {
        form = new TFComplexPrinting(nullptr, std::move(printer));
        records[0] = ChartRecord(0, 40, QStringLiteral("Крутящий момент (N*m)"));
        form->PrintChart(600, 200, QStringLiteral("Канал 1,  Датчик Т, ID=01"), QStringLiteral("Опыт 7"),
                         SomeDay(), 1, records);
      }
      const std::vector<pdftext::PageLayout> pages = pdftext::ReadPages(PrintThroughThePrinter(form, file));
      ASSERT_EQ(pages.size(), 1u);
      const pdftext::PageLayout& page = pages[0];
      EXPECT_EQ(pdftext::PageProblems(page), QStringList());
      // Header and titles at the size the form gives them (8-point Tahoma, scaled to the page).
      for (const pdftext::TextLine& t : page.texts) EXPECT_LT(t.size, 14) << t.text.toStdString();
      if (resolution == 0) {
        reference = page.texts;
        continue;
      }
      ASSERT_EQ(page.texts.size(), reference.size());
      for (size_t i = 0; i < reference.size(); ++i) {
        EXPECT_EQ(page.texts[i].text, reference[i].text);
        EXPECT_NEAR(page.texts[i].box.center().x(), reference[i].box.center().x(), 1.0)
            << reference[i].text.toStdString();
        EXPECT_NEAR(page.texts[i].box.center().y(), reference[i].box.center().y(), 1.0)
            << reference[i].text.toStdString();
      }
    }
  }
}

// Three value axes narrower than their units on the page: the units stay apart and readable.
TEST(PrintFormsTest, UnitsOfNarrowAxesStayApart) {
  QTemporaryDir dir;
  const QString file = dir.filePath("page.pdf");
  QPointer<TFBasePrinting> form = new TFComplexPrinting(nullptr, Printer(file, QPrinter::HighResolution));
  std::vector<TRPrintAxisRecord> records(9);
  records[0] = ChartRecord(0, 40, QStringLiteral("Крутящий момент (kNm\t)"));
  records[1] = TRPrintAxisRecord{0, 40, QStringLiteral("Частота вр. (rpm)"), QPicture()};
  records[2] = TRPrintAxisRecord{0, 40, QStringLiteral("Мощность (MW)"), QPicture()};
  form->PrintChart(1400, 300, QStringLiteral("Канал 1,  Датчик Т, ID=01"), QStringLiteral("Опыт 7"),
                   SomeDay(), 3, records);
  const std::vector<pdftext::PageLayout> pages = pdftext::ReadPages(PrintThroughThePrinter(form, file));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pdftext::PageProblems(pages[0]), QStringList());
  QStringList texts;
  for (const pdftext::TextLine& t : pages[0].texts) texts << t.text;
  for (const char* unit : {"kNm", "rpm", "MW"})
    EXPECT_TRUE(texts.contains(QString::fromLatin1(unit))) << unit << " in " << texts.join('|').toStdString();
}

TEST(PrintFormsTest, MissingPictureClosesWithoutPrinting) {
  QTemporaryDir dir;
  const QString file = dir.filePath("never.pdf");
  QPointer<TFMultiPrinting> form = new TFMultiPrinting(nullptr, PdfPrinter(file));
  std::vector<TRPrintAxisRecord> records(9);
  records[1] = TRPrintAxisRecord{100, 0, QStringLiteral("Fy (N)"), QPicture()};
  records[3] = TRPrintAxisRecord{100, 0, QStringLiteral("Mx (N*m)"), ChartPicture()};
  form->PrintChart(600, 200, QString(), QString(), SomeDay(), 9, records);
  EXPECT_TRUE(form->NoPrint());
  ASSERT_NE(form->FailureMessage(), nullptr);
  EXPECT_EQ(form->FailureMessage()->text(), QStringLiteral("Failed Load from file"));
  EXPECT_TRUE(form->Img[3]->Picture().isNull());  // no further rows loaded
  QPointer<QMessageBox> message = form->FailureMessage();
  form->show();
  QCoreApplication::sendPostedEvents(form.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  EXPECT_FALSE(QFile::exists(file));
  if (message) message->close();
}

}  // namespace
