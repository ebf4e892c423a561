#include "channels/printing/base_printing.h"

#include <QDate>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTime>
#include <algorithm>
#include <cmath>

#include "archive/date_time.h"
#include "platform/qt/locale.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"

namespace {

QWidget* WhitePanel(QWidget* parent, const char* name) {
  auto* w = new QWidget(parent);
  w->setObjectName(QLatin1String(name));
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, Qt::white);
  w->setPalette(p);
  return w;
}

QLabel* Text(QWidget* parent, const char* name, const QString& text, Qt::Alignment align) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setAlignment(align);
  return l;
}

}  // namespace

// ---- Helpers ---------------------------------------------------------------------------------------------

std::unique_ptr<QPrinter> PrinterForPrintout(QWidget* parent, bool ask) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (ask) {
    QPrintDialog dialog(printer.get(), parent);
    if (platform::RunModal(dialog) != QDialog::Accepted) return nullptr;
  }
  return printer;
}

QString UnitOfTitle(const QString& title) {
  const int open = title.indexOf(QStringLiteral(" ("));
  const int close = title.indexOf(QLatin1Char(')'));
  if (open < 0 || close < 0 || close < open + 2) return QString();
  return title.mid(open + 2, close - open - 2);
}

QString PrintHeaderLine(const QString& experimentName, double dateTime) {
  archive::DateParts d;
  archive::TimeParts t;
  archive::DecodeDate(dateTime, d);
  archive::DecodeTime(dateTime, t);
  const QString date = platform::ShortDateText(QDate(d.year, d.month, d.day));
  const QString time = platform::LongTimeText(QTime(t.hour, t.minute, t.second));
  QString line;
  if (!experimentName.isEmpty())
    line = QStringLiteral("Эксперимент") + QStringLiteral(" = ") + experimentName + "  ";
  return line + QStringLiteral("Дата") + QStringLiteral(" = ") + date + "    " + QStringLiteral("Время") +
         QStringLiteral(" = ") + time;
}

void TRPictureBox::SetPicture(const QPicture& p) {
  picture_ = p;
  update();
}

void TRPictureBox::paintEvent(QPaintEvent*) {
  const QRect source = picture_.boundingRect();
  if (picture_.isNull() || source.isEmpty()) return;
  QPainter painter(this);
  painter.scale(double(width()) / source.width(), double(height()) / source.height());
  painter.translate(-source.topLeft());
  painter.drawPicture(0, 0, picture_);
}

// ---- TFBasePrinting -----------------------------------------------------------------------------------

TFBasePrinting::TFBasePrinting(QWidget* owner, std::unique_ptr<QPrinter> printer)
    : QWidget(owner, Qt::Window), printer_(std::move(printer)) {
  setObjectName(QStringLiteral("FBasePrinting"));
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(635, 615);

  PTopSpace = WhitePanel(this, "PTopSpace");
  LTopSpace = Text(PTopSpace, "LTopSpace", QString(), Qt::AlignCenter);
  Label1 = Text(PTopSpace, "Label1", QString(), Qt::AlignCenter);
  Label2 = Text(PTopSpace, "Label2", QString(), Qt::AlignCenter);
  Panel1 = WhitePanel(PTopSpace, "Panel1");
  LeftLabel = Text(Panel1, "LeftLabel", QString(), Qt::AlignCenter);
  Label3 = Text(Panel1, "Label3", QString(), Qt::AlignCenter);
  Label4 = Text(Panel1, "Label4", QString(), Qt::AlignCenter);
  Label5 = Text(Panel1, "Label5", QString(), Qt::AlignCenter);
  LFunction = Text(Panel1, "LFunction", QStringLiteral("Крутящий момент"), Qt::AlignCenter);
  PLeftSpace = WhitePanel(this, "PLeftSpace");
  PLeftSpace->installEventFilter(this);
  PRightSpace = WhitePanel(this, "PRightSpace");
  PBottomSpace = WhitePanel(this, "PBottomSpace");
  PanelForValueTitle = WhitePanel(this, "PanelForValueTitle");
  PanelForImages = WhitePanel(this, "PanelForImages");
  for (int i = 0; i < kRows; ++i) {
    PVT[size_t(i)] = WhitePanel(PanelForValueTitle, "PVT");
    PVT[size_t(i)]->setObjectName(QStringLiteral("PVT%1").arg(i + 1));
    auto* frame = new QLabel(PVT[size_t(i)]);
    frame->setFrameShape(QFrame::Box);
    frame->setWordWrap(true);
    frame->setAlignment(Qt::AlignCenter);
    frame->setObjectName(QStringLiteral("VT%1").arg(i + 1));
    VT[size_t(i)] = frame;
    P[size_t(i)] = WhitePanel(PanelForImages, "P");
    P[size_t(i)]->setObjectName(QStringLiteral("P%1").arg(i + 1));
    Img[size_t(i)] = new TRPictureBox(P[size_t(i)]);
    Img[size_t(i)]->setObjectName(QStringLiteral("Img%1").arg(i + 1));
  }
  PVT[kRows - 1]->hide();  // the time-strip row belongs to the multi-row form
  P[kRows - 1]->hide();
  LTimeTitle =
      Text(this, "LTimeTitle", QStringLiteral("Время (сек.)     "), Qt::AlignRight | Qt::AlignVCenter);
  LayoutForm();
}

TFBasePrinting::~TFBasePrinting() = default;

void TFBasePrinting::LayoutForm() {
  const int w = width();
  const int h = height();
  PTopSpace->setGeometry(0, 0, w, 64);
  LTopSpace->setGeometry(0, 0, w, 16);
  Label1->setGeometry(0, 16, w, 16);
  Label2->setGeometry(0, 32, w, 16);
  Panel1->setGeometry(0, 48, w, 16);
  int x = 0;
  for (QLabel* l : {LeftLabel, Label3, Label4, Label5}) {
    if (l->isHidden()) continue;
    const int lw =
        l == LeftLabel ? 78 : (l->property("axisWidth").isValid() ? l->property("axisWidth").toInt() : 77);
    l->setGeometry(x, 0, lw, 16);
    x += lw;
  }
  LFunction->setGeometry(x, 0, 120, 16);

  int bottom = h;
  PBottomSpace->setGeometry(0, bottom - 16, w, 16);
  bottom -= 16;
  if (!LTimeTitle->isHidden()) {
    LTimeTitle->setGeometry(0, bottom - 16, w, 16);
    bottom -= 16;
  }
  const int top = 64;
  const int middle = std::max(bottom - top, 0);
  int left = 0;
  PLeftSpace->setGeometry(left, top, 77, middle);
  left += 77;
  if (!PanelForValueTitle->isHidden()) {
    PanelForValueTitle->setGeometry(left, top, 100, middle);
    left += 100;
  }
  PRightSpace->setGeometry(w - 16, top, 16, middle);
  PanelForImages->setGeometry(left, top, std::max(w - 16 - left, 0), middle);
  LayoutRows();
}

void TFBasePrinting::LayoutRows() {
  int y = 0;
  for (int i = 0; i < kRows; ++i) {
    QWidget* row = P[size_t(i)];
    QWidget* titleRow = PVT[size_t(i)];
    const int rh = (fillFirstRow_ && i == 0)
                       ? PanelForImages->height()
                       : (row->property("rowHeight").isValid() ? row->property("rowHeight").toInt() : 53);
    if (!row->isHidden()) {
      row->setGeometry(0, y, PanelForImages->width(), rh);
      Img[size_t(i)]->setGeometry(1, 1, std::max(row->width() - 2, 0), std::max(rh - 2, 0));
    }
    if (!titleRow->isHidden()) {
      titleRow->setGeometry(0, y, PanelForValueTitle->width(), rh);
      VT[size_t(i)]->setGeometry(1, 1, std::max(titleRow->width() - 2, 0), std::max(rh - 2, 0));
    }
    if (!row->isHidden() || !titleRow->isHidden()) y += rh;
  }
}

void TFBasePrinting::PrintChart(int32_t chartWidth, int32_t chartHeight, const QString& title,
                                const QString& experimentName, double dateTime, int32_t,
                                std::span<const TRPrintAxisRecord> records) {
  records_ = records;
  // A chart without size has no proportions: take it as one pixel, never divide by zero.
  const double cw = std::max(chartWidth, 1);
  const double ch = std::max(chartHeight, 1);
  const double screenX = logicalDpiX();
  const double screenY = logicalDpiY();
  // The page's printable area in inches (an A4 sheet without a printer), whatever the printer's
  // resolution, so the page is laid out alike at every one.
  QSizeF inches(8.27, 11.69);
  if (printer_) inches = printer_->pageLayout().paintRect(QPageLayout::Inch).size();
  resize(int(inches.width() * screenX), int(inches.height() * screenY));
  LayoutForm();
  verticalScale_ = float(PanelForImages->height() / ch);
  horizontalScale_ = float(PanelForImages->width() / cw);
  Label1->setText(PrintHeaderLine(experimentName, dateTime));
  Label2->setText(title);
  noPrint_ = 0;
}

bool TFBasePrinting::LoadPicture(int row, const TRPrintAxisRecord& record) {
  const QSize place = Img[size_t(row)]->size();
  const double scale = HorizontalScale() > 0 ? double(HorizontalScale()) : 1.0;
  const QPicture picture = record.Render && !place.isEmpty()
                               ? record.Render(std::max(1, int(std::lround(place.width() / scale))),
                                               std::max(1, int(std::lround(place.height() / scale))))
                               : record.Picture;
  if (picture.isNull()) {
    // Not application-blocking: the form goes on to close without printing.
    failure_ = new QMessageBox(QMessageBox::Warning, windowTitle(), QStringLiteral("Failed Load from file"));
    failure_->setObjectName(QStringLiteral("FailureMessage"));
    failure_->setWindowFlag(Qt::WindowStaysOnTopHint);
    failure_->setWindowModality(Qt::ApplicationModal);
    failure_->setAttribute(Qt::WA_DeleteOnClose);
    platform::FitToTitle(*failure_);
    failure_->show();
    noPrint_ = 1;
    return false;
  }
  Img[size_t(row)]->SetPicture(picture);
  return true;
}

namespace {

// The text broken at blanks into lines no wider than `width` (a longer word keeps a line alone).
QStringList WrapLines(const QFontMetrics& fm, const QString& text, int width) {
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (!line.isEmpty() && fm.horizontalAdvance(candidate) > width) {
        lines << line;
        line = word;
      } else {
        line = candidate;
      }
    }
    lines << line;
  }
  return lines;
}

// Draws the shown children of `parent` (offset by `origin`) the way they look on the screen, with
// painter calls only: backgrounds, label frames and texts, and the chart pictures replayed, so a
// vector device (PDF, printer) keeps text as text and lines as lines.
void PaintChildren(QPainter* painter, const QWidget* parent, const QPoint& origin) {
  for (QObject* object : parent->children()) {
    auto* w = qobject_cast<QWidget*>(object);
    if (w == nullptr || w->isHidden() || w->isWindow()) continue;
    const QRect r(origin + w->pos(), w->size());
    if (w->autoFillBackground()) painter->fillRect(r, w->palette().color(w->backgroundRole()));
    if (auto* box = qobject_cast<TRPictureBox*>(w)) {
      const QPicture& picture = box->Picture();
      const QRect source = picture.boundingRect();
      if (!picture.isNull() && !source.isEmpty() && !r.isEmpty()) {
        painter->save();
        painter->setClipRect(r, Qt::IntersectClip);
        painter->translate(r.topLeft());
        painter->scale(double(r.width()) / source.width(), double(r.height()) / source.height());
        painter->translate(-source.topLeft());
        painter->drawPicture(0, 0, picture);
        painter->restore();
      }
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      painter->save();
      const QColor ink = label->palette().color(label->foregroundRole());
      if (label->frameShape() == QFrame::Box && label->frameWidth() > 0) {
        painter->setPen(QPen(ink, 0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
      }
      if (!label->text().isEmpty()) {
        painter->setPen(ink);
        painter->setFont(label->font());
        const QRect text =
            label->contentsRect()
                .translated(r.topLeft())
                .adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        // Lines are broken here with the form's own font metrics: a printer lays text out with
        // its device's metrics, which may break (and clip) a line differently from the screen.
        const QFontMetrics fm(label->font());
        const QStringList lines =
            label->wordWrap() ? WrapLines(fm, label->text(), text.width()) : QStringList{label->text()};
        const int lineHeight = fm.lineSpacing();
        const int total = int(lines.size()) * lineHeight;
        const Qt::Alignment a = label->alignment();
        int y = text.top();
        if (a & Qt::AlignVCenter) y = text.top() + (text.height() - total) / 2;
        if (a & Qt::AlignBottom) y = text.bottom() + 1 - total;
        const int horizontal = int(a & Qt::AlignHorizontal_Mask);
        for (const QString& line : lines) {
          painter->drawText(QRect(text.left(), y, text.width(), lineHeight),
                            horizontal | Qt::AlignVCenter | Qt::TextDontClip, line);
          y += lineHeight;
        }
      }
      painter->restore();
    }
    PaintChildren(painter, w, r.topLeft());
  }
}

}  // namespace

void TFBasePrinting::PaintPage(QPainter* painter) const {
  painter->fillRect(rect(), palette().color(QPalette::Window));
  PaintChildren(painter, this, QPoint());
}

void TFBasePrinting::PrintForm(QPaintDevice* device) {
  // The page is first drawn into a picture at the form's own resolution, so its fonts and the
  // chart pictures keep the sizes they have on the form; drawn straight on a printer, point-sized
  // fonts would take the printer's resolution (1200 dpi: twelve times too large after the scale
  // to the page) and so would every chart picture, which a painter replays at the resolution of
  // the device it paints on.
  QPicture page;
  {
    QPainter recorder(&page);
    PaintPage(&recorder);
  }
  page.setBoundingRect(rect());
  QPainter painter(device);
  if (!painter.isActive()) return;
  const QRect viewport = painter.viewport();
  const double fit = std::min(double(viewport.width()) / width(), double(viewport.height()) / height());
  // Replaying the picture scales it by the device's resolution over the picture's: undone here.
  painter.scale(fit * page.logicalDpiX() / device->logicalDpiX(),
                fit * page.logicalDpiY() / device->logicalDpiY());
  painter.drawPicture(0, 0, page);
}

void TFBasePrinting::PrintForm() {
  if (printer_) PrintForm(printer_.get());
}

void TFBasePrinting::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!printPosted_) {
    printPosted_ = true;
    // Once the form is shown and laid out: print (unless told not to) and close.
    platform::PostCall(this, [this] {
      if (!noPrint_) PrintForm();
      close();
    });
  }
}

bool TFBasePrinting::eventFilter(QObject* watched, QEvent* e) {
  if (watched == PLeftSpace && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    PrintForm();
    close();
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

// ---- TFComplexPrinting -----------------------------------------------------------------------------

TFComplexPrinting::TFComplexPrinting(QWidget* owner, std::unique_ptr<QPrinter> printer)
    : TFBasePrinting(owner, std::move(printer)) {
  setObjectName(QStringLiteral("FComplexPrinting"));
  LFunction->hide();
  PanelForValueTitle->hide();
  for (int i = 1; i < kRows; ++i) P[size_t(i)]->hide();
  fillFirstRow_ = true;
  LayoutForm();
}

void TFComplexPrinting::PrintChart(int32_t chartWidth, int32_t chartHeight, const QString& title,
                                   const QString& experimentName, double dateTime, int32_t axisCount,
                                   std::span<const TRPrintAxisRecord> records) {
  TFBasePrinting::PrintChart(chartWidth, chartHeight, title, experimentName, dateTime, axisCount, records);
  LTimeTitle->setText(QStringLiteral("Время") + QStringLiteral(" (") + QStringLiteral("сек.") +
                      QStringLiteral(")      "));
  QLabel* labels[] = {Label5, Label4, Label3};
  for (size_t i = 0; i < 3; ++i) {
    QLabel* l = labels[i];
    if (i < records.size() && records[i].Width != 0) {
      const int width = int(records[i].Width * HorizontalScale());
      l->setProperty("axisWidth", width);
      l->setText(UnitOfTitle(records[i].Title).trimmed());
      // The unit stands over its axis, which the page may show narrower than on the screen: a
      // unit wider than its axis gets a smaller font, never the neighbouring axis's place.
      QFont font = l->font();
      while (font.pointSizeF() > 4 && QFontMetrics(font).horizontalAdvance(l->text()) > width - 2)
        font.setPointSizeF(font.pointSizeF() - 0.5);
      l->setFont(font);
      l->show();
    } else {
      l->hide();
    }
  }
  LayoutForm();
  if (!records.empty()) LoadPicture(0, records[0]);
}

// ---- TFMultiPrinting --------------------------------------------------------------------------------

TFMultiPrinting::TFMultiPrinting(QWidget* owner, std::unique_ptr<QPrinter> printer)
    : TFBasePrinting(owner, std::move(printer)) {
  setObjectName(QStringLiteral("FMultiPrinting"));
  LTimeTitle->hide();
  for (QLabel* l : {LeftLabel, Label3, Label4, Label5}) l->hide();
  LFunction->hide();
  LayoutForm();
}

void TFMultiPrinting::PrintChart(int32_t chartWidth, int32_t chartHeight, const QString& title,
                                 const QString& experimentName, double dateTime, int32_t axisCount,
                                 std::span<const TRPrintAxisRecord> records) {
  TFBasePrinting::PrintChart(chartWidth, chartHeight, title, experimentName, dateTime, axisCount, records);
  // The time strip (the last row) keeps its height at the page's scale; the component rows share
  // the rest of the picture panel in proportion to their charts' heights, so the page is filled
  // down to the strip (a chart that renders itself is drawn for its row's height; at most the
  // panel is taken when the strip alone would not fit). Row edges are rounded from the running
  // sum, so no rounding adds up.
  auto present = [&records](int row) {
    return size_t(row) < records.size() && records[size_t(row)].Height != 0;
  };
  const double available = PanelForImages->height();
  const int strip =
      present(kRows - 1)
          ? int(std::min(available, std::max(records[kRows - 1].Height, 0) * double(HorizontalScale())))
          : 0;
  int32_t total = 0;
  for (int row = 0; row < kRows - 1; ++row)
    if (present(row)) total += std::max(records[size_t(row)].Height, 0);
  const double scale = total > 0 ? (available - strip) / total : 0;
  int32_t before = 0;
  for (int row = 0; row < kRows; ++row) {
    PVT[size_t(row)]->setVisible(present(row));
    P[size_t(row)]->setVisible(present(row));
    if (!present(row)) continue;
    const TRPrintAxisRecord& r = records[size_t(row)];
    VT[size_t(row)]->setText(r.Title);
    int h = strip;
    if (row < kRows - 1) {
      const int32_t after = before + std::max(r.Height, 0);
      h = int(std::floor(after * scale)) - int(std::floor(before * scale));
      before = after;
    }
    PVT[size_t(row)]->setProperty("rowHeight", h);
    P[size_t(row)]->setProperty("rowHeight", h);
  }
  LayoutRows();
  for (int row = 0; row < kRows; ++row)
    if (present(row) && !LoadPicture(row, records[size_t(row)])) break;  // no further rows after a failure
}
