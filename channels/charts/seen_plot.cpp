#include "channels/charts/seen_plot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QEvent::Type kSeenPlotReplot = static_cast<QEvent::Type>(QEvent::registerEventType());

// QCustomPlot keeps an axis' tick labels as pictures, and on every draw of the axis checks that
// they still fit its label parameters by making a text of them (the font's description among
// them) and comparing it with the last one: a tenth of a live chart's replot. This painter makes
// that text again only when a parameter changed, and keeps pictures for all the labels an axis
// shows.
class TRAxisPainter : public QCPAxisPainterPrivate {
 public:
  // QCustomPlot keeps 16 label pictures per axis; a tall value axis shows up to about 50 labels
  // (SpacedTicks keeps them a label and a quarter apart), and with more labels than pictures every
  // replot drew every label anew.
  explicit TRAxisPainter(QCustomPlot* plot) : QCPAxisPainterPrivate(plot) { mLabelCache.setMaxCost(64); }

 protected:
  QByteArray generateLabelParameterHash() const override {
    const double ratio = mParentPlot->bufferDevicePixelRatio();
    if (hash_.isEmpty() || ratio != ratio_ || tickLabelRotation != rotation_ || tickLabelSide != side_ ||
        substituteExponent != substituteExponent_ || numberMultiplyCross != multiplyCross_ ||
        tickLabelColor != colour_ || tickLabelFont != font_) {
      ratio_ = ratio;
      rotation_ = tickLabelRotation;
      side_ = tickLabelSide;
      substituteExponent_ = substituteExponent;
      multiplyCross_ = numberMultiplyCross;
      colour_ = tickLabelColor;
      font_ = tickLabelFont;
      hash_ = QCPAxisPainterPrivate::generateLabelParameterHash();
    }
    return hash_;
  }

 private:
  mutable QByteArray hash_;
  mutable double ratio_ = 0;
  mutable double rotation_ = 0;
  mutable QCPAxis::LabelSide side_ = QCPAxis::lsOutside;
  mutable bool substituteExponent_ = false;
  mutable bool multiplyCross_ = false;
  mutable QColor colour_;
  mutable QFont font_;
};

// A grid whose dotted lines are drawn as their dots: the raster engine steps a dashed line pixel by
// pixel through its pattern (a fifteenth of a live chart's replot went to the grid), while the dots
// of a one-pixel dotted line are known: the first pixel of the line and every third after it, the
// vertical lines drawn from the bottom up as QCPGrid draws them. Anything else (another pattern or
// width, antialiasing, the sub grid, a print or an export) is drawn by QCPGrid.
class TRGrid : public QCPGrid {
 public:
  explicit TRGrid(QCPAxis* axis) : QCPGrid(axis) {}

 protected:
  void draw(QCPPainter* painter) override {
    if (!Dotted(painter)) {
      QCPGrid::draw(painter);
      return;
    }
    const QVector<double> ticks = mParentAxis->tickVector();
    const QRect r = mParentAxis->axisRect()->rect();
    const bool alongX = mParentAxis->orientation() == Qt::Horizontal;
    // The zero line, as QCPGrid draws it: a tick at zero inside the range, drawn with its own pen.
    int zero = -1;
    const QCPRange range = mParentAxis->range();
    if (mZeroLinePen.style() != Qt::NoPen && range.lower < 0 && range.upper > 0) {
      const double epsilon = range.size() * 1e-6;
      for (int i = 0; i < ticks.size() && zero < 0; ++i)
        if (std::abs(ticks[i]) < epsilon) zero = i;
      if (zero >= 0) {
        applyAntialiasingHint(painter, mAntialiasedZeroLine, QCP::aeZeroLine);
        painter->setPen(mZeroLinePen);
        const double t = mParentAxis->coordToPixel(ticks[zero]);
        painter->drawLine(alongX ? QLineF(t, r.bottom(), t, r.top()) : QLineF(r.left(), t, r.right(), t));
      }
    }
    applyDefaultAntialiasingHint(painter);
    painter->setPen(QPen(mPen.brush(), mPen.widthF(), Qt::SolidLine, mPen.capStyle(), mPen.joinStyle()));
    dots_.clear();
    for (int i = 0; i < ticks.size(); ++i) {
      if (i == zero) continue;
      const int t = qRound(mParentAxis->coordToPixel(ticks[i]));
      if (alongX)
        for (int y = r.bottom(); y >= r.top(); y -= 3) dots_.push_back(QPoint(t, y));
      else
        for (int x = r.left(); x <= r.right(); x += 3) dots_.push_back(QPoint(x, t));
    }
    if (!dots_.empty() && !WriteDots(painter)) painter->drawPoints(dots_.data(), int(dots_.size()));
  }

 private:
  bool Dotted(const QCPPainter* painter) const {
    return mPen.style() == Qt::DotLine && mPen.brush().style() == Qt::SolidPattern && mPen.widthF() <= 1 &&
           mPen.dashOffset() == 0 && !painter->modes().testFlag(QCPPainter::pmVectorized) &&
           !painter->modes().testFlag(QCPPainter::pmNoCaching) && !painter->antialiasing() &&
           painter->transform().isIdentity() && !(mSubGridVisible && mParentAxis->subTicks());
  }

  // The dots written straight into the chart's opaque buffer, inside the painter's clip: what
  // drawPoints draws with a one-pixel solid pen of an opaque colour. False (nothing written) for any
  // other device, format, transform, composition, opacity or clip.
  bool WriteDots(const QCPPainter* painter) const {
    QPaintDevice* device = painter->device();
    if (device == nullptr || device->devType() != QInternal::Image) return false;
    auto* image = static_cast<QImage*>(device);
    const QColor colour = painter->pen().color();
    if ((image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied) ||
        !painter->deviceTransform().isIdentity() ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver || painter->opacity() != 1 ||
        colour.alpha() != 255)
      return false;
    QRect bounds = image->rect();
    if (painter->hasClipping()) {
      const QRegion clip = painter->clipRegion();
      if (clip.rectCount() > 1) return false;
      bounds &= clip.boundingRect();
    }
    const QRgb pixel = colour.rgba();
    uchar* const bits = image->bits();
    const qsizetype line = image->bytesPerLine();
    for (const QPoint& p : dots_)
      if (bounds.contains(p)) reinterpret_cast<QRgb*>(bits + p.y() * line)[p.x()] = pixel;
    return true;
  }

  std::vector<QPoint> dots_;
};

// An axis drawn by TRAxisPainter: made as QCPAxis makes its own painter, whose settings it takes.
class TRAxis : public QCPAxis {
 public:
  TRAxis(QCPAxisRect* rect, AxisType type) : QCPAxis(rect, type) {
    // The grid as QCPAxis made it, on its layer, drawn by TRGrid.
    auto* grid = new TRGrid(this);
    grid->setLayer(mGrid->layer());
    grid->setVisible(mGrid->visible());
    grid->setPen(mGrid->pen());
    grid->setSubGridPen(mGrid->subGridPen());
    grid->setZeroLinePen(mGrid->zeroLinePen());
    grid->setSubGridVisible(mGrid->subGridVisible());
    grid->setAntialiased(mGrid->antialiased());
    grid->setAntialiasedSubGrid(mGrid->antialiasedSubGrid());
    grid->setAntialiasedZeroLine(mGrid->antialiasedZeroLine());
    delete mGrid;
    mGrid = grid;
    auto* painter = new TRAxisPainter(mParentPlot);
    const QCPAxisPainterPrivate& made = *mAxisPainter;
    painter->type = made.type;
    painter->basePen = made.basePen;
    painter->lowerEnding = made.lowerEnding;
    painter->upperEnding = made.upperEnding;
    painter->labelPadding = made.labelPadding;
    painter->labelFont = made.labelFont;
    painter->labelColor = made.labelColor;
    painter->label = made.label;
    painter->tickLabelPadding = made.tickLabelPadding;
    painter->tickLabelRotation = made.tickLabelRotation;
    painter->tickLabelSide = made.tickLabelSide;
    painter->substituteExponent = made.substituteExponent;
    painter->numberMultiplyCross = made.numberMultiplyCross;
    painter->tickLengthIn = made.tickLengthIn;
    painter->tickLengthOut = made.tickLengthOut;
    painter->subTickLengthIn = made.subTickLengthIn;
    painter->subTickLengthOut = made.subTickLengthOut;
    painter->tickPen = made.tickPen;
    painter->subTickPen = made.subTickPen;
    painter->tickLabelFont = made.tickLabelFont;
    painter->tickLabelColor = made.tickLabelColor;
    painter->axisRect = made.axisRect;
    painter->viewportRect = made.viewportRect;
    painter->offset = made.offset;
    painter->abbreviateDecimalPowers = made.abbreviateDecimalPowers;
    painter->reversedEndings = made.reversedEndings;
    delete mAxisPainter;
    mAxisPainter = painter;
  }
};

// Puts a TRAxis in the place of the rect's first axis on a side, with its layers and visibility.
void ReplaceAxis(QCPAxisRect* rect, QCPAxis::AxisType type) {
  QCPAxis* old = rect->axis(type);
  if (old == nullptr) return;
  const bool visible = old->visible();
  const bool ticks = old->ticks();
  const bool labels = old->tickLabels();
  QCPLayer* layer = old->layer();
  QCPLayer* gridLayer = old->grid()->layer();
  const bool grid = old->grid()->visible();
  rect->removeAxis(old);  // QCustomPlot's xAxis or yAxis then takes the new one
  QCPAxis* axis = TRSeenPlot::AddAxis(rect, type);
  axis->setVisible(visible);
  axis->setTicks(ticks);
  axis->setTickLabels(labels);
  axis->setLayer(layer);
  axis->grid()->setLayer(gridLayer);
  axis->grid()->setVisible(grid);
}

}  // namespace

// The plot's first paint buffer (the one every layer is drawn into: no layer is buffered apart).
// QCustomPlot clears its buffers to transparent and, on every paint, fills the widget with the
// background and blends the buffer over it pixel by pixel. With a plain opaque background this
// buffer is cleared to that colour instead and holds no alpha: a paint copies it.
class TRSeenPlot::Buffer : public QCPAbstractPaintBuffer {
 public:
  Buffer(const QSize& size, double ratio, const TRSeenPlot* plot)
      : QCPAbstractPaintBuffer(size, ratio), plot_(plot) {
    Buffer::reallocateBuffer();
  }
  QCPPainter* startPainting() override { return new QCPPainter(&image_); }
  void draw(QCPPainter* painter) const override {
    if (painter != nullptr && painter->isActive()) painter->drawImage(0, 0, image_);
  }
  void clear(const QColor& colour) override {
    const std::optional<QColor> background = plot_->OpaqueBackground();
    if (image_.format() != FormatFor(background)) reallocateBuffer();  // the background changed
    image_.fill(background ? *background : colour);
  }

 protected:
  void reallocateBuffer() override {
    setInvalidated();
    image_ = QImage(mSize * mDevicePixelRatio, FormatFor(plot_->OpaqueBackground()));
    image_.setDevicePixelRatio(mDevicePixelRatio);
  }

 private:
  static QImage::Format FormatFor(const std::optional<QColor>& background) {
    return background ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
  }

  const TRSeenPlot* plot_;
  QImage image_;
};

TRSeenPlot::TRSeenPlot(QWidget* parent) : QCustomPlot(parent) {
  setPlottingHint(QCP::phImmediateRefresh, false);
  // Nothing is drawn on the overlay layer: it needs no buffer of its own, and the plot's single
  // buffer is this plot's own (QCustomPlot makes a buffer only where it has none).
  layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
  mPaintBuffers.clear();
  mPaintBuffers.append(
      QSharedPointer<QCPAbstractPaintBuffer>(new Buffer(viewport().size(), bufferDevicePixelRatio(), this)));
  ReplaceAxis(axisRect(), QCPAxis::atBottom);
  ReplaceAxis(axisRect(), QCPAxis::atLeft);
  HideAxis(xAxis2);
  HideAxis(yAxis2);
  // Whoever replots (a chart's own refresh, a test, the posted replot) draws at the new size.
  connect(this, &QCustomPlot::afterReplot, this, [this] {
    resized_ = false;
    owed_ = false;
  });
}

namespace {

// A graph whose null points survive the adaptive sampling (TRSeenPlot::AddBrokenLineGraph).
class TRBrokenLineGraph : public QCPGraph {
 public:
  using QCPGraph::QCPGraph;

 protected:
  void getOptimizedLineData(QVector<QCPGraphData>* lineData,
                            const QCPGraphDataContainer::const_iterator& begin,
                            const QCPGraphDataContainer::const_iterator& end) const override {
    if (lineData == nullptr || begin == end) return;
    // Without sampling every point is copied, null points included; only sampling merges them.
    if (!adaptiveSampling() || !Samples(begin, end)) {
      QCPGraph::getOptimizedLineData(lineData, begin, end);
      return;
    }
    auto gap = std::find_if(begin, end, [](const QCPGraphData& p) { return std::isnan(p.value); });
    if (gap == end) {
      QCPGraph::getOptimizedLineData(lineData, begin, end);
      return;
    }
    lineData->clear();
    QVector<QCPGraphData> part;
    auto from = begin;
    for (;;) {
      if (from != gap) {
        part.clear();
        QCPGraph::getOptimizedLineData(&part, from, gap);
        lineData->append(part);
      }
      if (gap == end) break;
      lineData->append(*gap);
      from = gap + 1;
      gap = std::find_if(from, end, [](const QCPGraphData& p) { return std::isnan(p.value); });
    }
  }

 private:
  // Whether QCustomPlot may sample this stretch (about two points per pixel or more; a stretch
  // taken for sampled that is not loses nothing).
  bool Samples(const QCPGraphDataContainer::const_iterator& begin,
               const QCPGraphDataContainer::const_iterator& end) const {
    const QCPAxis* key = keyAxis();
    if (key == nullptr) return false;
    const double span = std::fabs(key->coordToPixel(begin->key) - key->coordToPixel((end - 1)->key));
    return double(end - begin) >= 2 * span;  // QCustomPlot: at least int(2 span + 2) points
  }
};

}  // namespace

QCPGraph* TRSeenPlot::AddBrokenLineGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) {
  // The graph registers itself with the axes' plot, as addGraph's does.
  return new TRBrokenLineGraph(keyAxis, valueAxis);
}

void TRSeenPlot::HideAxis(QCPAxis* axis) {
  axis->setVisible(false);
  axis->setTicks(false);
  axis->setTickLabels(false);
}

QCPAxis* TRSeenPlot::AddAxis(QCPAxisRect* rect, QCPAxis::AxisType type) {
  return rect->addAxis(type, new TRAxis(rect, type));
}

bool ShownOutOfSight(const QWidget* widget) {
  // visibleRegion: the part neither clipped by a parent nor covered by an opaque sibling, nor by
  // one of the widget's own opaque children.
  return widget->isVisible() && widget->visibleRegion().isEmpty();
}

bool TRSeenPlot::Seen() const {
  return isVisible() && !ShownOutOfSight(this);
}

void TRSeenPlot::ReplotWhenSeen() {
  // Already asked for: by the posted event, or by the next show or paint (a widget that comes
  // into sight is painted).
  owed_ = true;
  if (posted_ || waiting_) return;
  if (!Seen()) {
    waiting_ = true;
    return;
  }
  posted_ = true;
  // Low priority: handled after every event of normal priority posted before or after it in the
  // same pass (the chart's margin among them).
  QCoreApplication::postEvent(this, new QEvent(kSeenPlotReplot), Qt::LowEventPriority);
}

bool TRSeenPlot::event(QEvent* event) {
  if (event->type() == kSeenPlotReplot) {
    posted_ = false;
    if (!owed_) return true;  // made meanwhile (a paint after a resize)
    if (Seen())
      replot();
    else
      waiting_ = true;
    return true;
  }
  return QCustomPlot::event(event);
}

void TRSeenPlot::showEvent(QShowEvent* event) {
  QCustomPlot::showEvent(event);
  // A replot kept while hidden is made by the first paint, before it draws (paintEvent): a window
  // that shows its plots and then lays them out again (a multi-component window's frames) draws
  // each of them once, at its size when it is painted.
}

std::optional<QColor> TRSeenPlot::OpaqueBackground() const {
  if (mBackgroundBrush.style() != Qt::SolidPattern || !mBackgroundPixmap.isNull()) return std::nullopt;
  const QColor colour = mBackgroundBrush.color();
  if (colour.alpha() != 255) return std::nullopt;
  return colour;
}

void TRSeenPlot::resizeEvent(QResizeEvent*) {
  // QCustomPlot's own resize draws the whole plot into a buffer of the new size at once, on every
  // resize of a layout pass. Only the layout follows now (what asks for the axis rect or the ticks
  // meanwhile gets the new ones); the drawing is one replot, after the pass.
  setViewport(rect());
  updateLayout();
  resized_ = true;
  ReplotWhenSeen();
}

void TRSeenPlot::paintEvent(QPaintEvent* event) {
  // Uncovered or scrolled into view, or resized and not yet drawn at that size: the buffers are
  // brought up to date before they are painted. The replot asks for one more paint; it then finds
  // nothing waiting.
  if ((waiting_ || resized_) && isVisible()) {
    waiting_ = false;
    replot();
  }
  if (!OpaqueBackground()) {
    QCustomPlot::paintEvent(event);
    return;
  }
  // The first buffer holds the background: it is copied without filling the widget first.
  QCPPainter painter(this);
  if (!painter.isActive()) return;
  for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : mPaintBuffers) buffer->draw(&painter);
}
