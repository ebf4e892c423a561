// TFBasePrinting: a form laid out like the printed page (header texts, axis titles, chart pictures)
// at the page's proportions and screen resolution. The caller hands over the chart pictures in
// memory (or their renderers) and a configured printer, calls PrintChart and shows the form; the
// form prints itself once it has been shown (a call it queues to itself when first shown) and
// closes (it is freed on close).
// The form takes the whole page: the charts keep the width of their window at the page's scale
// and are drawn as high as the page leaves them (a wide chart on a portrait sheet fills the sheet
// instead of its top quarter).
// TFComplexPrinting prints one single-component chart with up to three value axes;
// TFMultiPrinting prints the component charts one above the other with the time strip below.
#pragma once

#include <QMessageBox>
#include <QPicture>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QLabel;
class QPaintDevice;
class QPainter;
class QPrinter;

// One axis or chart of a printout; the caller owns the records.
struct TRPrintAxisRecord {
  int32_t Height = 0;  // chart height in pixels; 0: no chart in this row (multi-row form)
  int32_t Width = 0;   // value-axis width in pixels; 0: no axis (single-chart form)
  QString Title;       // title of the axis or chart
  QPicture Picture;    // the chart as a picture (null: nothing could be made)
  // The chart drawn anew at a size in its own pixels (for the place the page gives it, so it is
  // laid out for that place rather than stretched); empty: Picture is stretched over the place.
  std::function<QPicture(int width, int height)> Render;
};

// A picture box that stretches its picture over its whole area.
class TRPictureBox : public QWidget {
  Q_OBJECT

 public:
  explicit TRPictureBox(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetPicture(const QPicture& p);
  const QPicture& Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QPicture picture_;
};

class TFBasePrinting : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRows = 9;  // eight chart rows and the time strip of the multi-row form

  // printer: where the form prints (configured by the caller; the form keeps it).
  TFBasePrinting(QWidget* owner, std::unique_ptr<QPrinter> printer);
  ~TFBasePrinting() override;

  virtual void PrintChart(int32_t chartWidth, int32_t chartHeight, const QString& title,
                          const QString& experimentName, double dateTime, int32_t axisCount,
                          std::span<const TRPrintAxisRecord> records);
  // Draws the laid-out form on the device, scaled to fit its page, through painter calls (texts
  // stay texts and the charts vectors on a PDF or a printer).
  void PrintForm(QPaintDevice* device);
  // Draws the form at its own size (one unit a screen pixel).
  void PaintPage(QPainter* painter) const;
  void PrintForm();

  bool NoPrint() const { return noPrint_ != 0; }
  float VerticalScale() const { return verticalScale_; }
  float HorizontalScale() const { return horizontalScale_; }
  QPrinter* Printer() const { return printer_.get(); }
  // The "Failed Load from file" message of the last failed picture (null when none).
  QMessageBox* FailureMessage() const { return failure_; }

  QWidget* PTopSpace = nullptr;
  QLabel* LTopSpace = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QWidget* Panel1 = nullptr;
  QLabel* LeftLabel = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* LFunction = nullptr;
  QWidget* PLeftSpace = nullptr;
  QWidget* PRightSpace = nullptr;
  QWidget* PBottomSpace = nullptr;
  QWidget* PanelForValueTitle = nullptr;
  QWidget* PanelForImages = nullptr;
  std::array<QWidget*, kRows> PVT{};  // title rows PVT1.. (the ninth: the time strip)
  std::array<QLabel*, kRows> VT{};
  std::array<QWidget*, kRows> P{};  // picture rows P1..
  std::array<TRPictureBox*, kRows> Img{};
  QLabel* LTimeTitle = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // Places the panels as the docked layout of the page does (top, bottoms, lefts, right, rest).
  virtual void LayoutForm();
  // Lays the rows of PanelForImages and PanelForValueTitle out from the top.
  void LayoutRows();
  // Puts the record's picture into a row, drawn anew for the row's place where the record can
  // (at the page's horizontal scale: the row's width and height in the chart's pixels); false
  // (with the failure message and no printing) when there is none.
  bool LoadPicture(int row, const TRPrintAxisRecord& record);

  std::span<const TRPrintAxisRecord> records_;
  int32_t noPrint_ = 0;
  float verticalScale_ = 0;
  float horizontalScale_ = 0;
  bool printPosted_ = false;
  bool fillFirstRow_ = false;  // the first picture row fills the picture panel

 private:
  std::unique_ptr<QPrinter> printer_;
  QPointer<QMessageBox> failure_;
};

class TFComplexPrinting : public TFBasePrinting {
  Q_OBJECT

 public:
  TFComplexPrinting(QWidget* owner, std::unique_ptr<QPrinter> printer);
  void PrintChart(int32_t chartWidth, int32_t chartHeight, const QString& title,
                  const QString& experimentName, double dateTime, int32_t axisCount,
                  std::span<const TRPrintAxisRecord> records) override;
};

class TFMultiPrinting : public TFBasePrinting {
  Q_OBJECT

 public:
  TFMultiPrinting(QWidget* owner, std::unique_ptr<QPrinter> printer);
  // Records 0..7 are components 0..7 (rows 1..8), record 8 the time strip below them.
  void PrintChart(int32_t chartWidth, int32_t chartHeight, const QString& title,
                  const QString& experimentName, double dateTime, int32_t axisCount,
                  std::span<const TRPrintAxisRecord> records) override;
};

// A high-resolution printer for a printout: the one the user sets up in the print dialog when ask
// (null when the dialog is cancelled), else the default printer.
std::unique_ptr<QPrinter> PrinterForPrintout(QWidget* parent, bool ask);

// The unit in a title "<quantity> (<unit>)": the text between the first " (" and the first ")";
// empty when either is missing.
QString UnitOfTitle(const QString& title);
// "Эксперимент = <name>  Дата = <date>    Время = <time>" (without the experiment part when the
// name is empty), with the platform's short date and time texts of a day count.
QString PrintHeaderLine(const QString& experimentName, double dateTime);
