#include "tools/walk/walk_checks.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>

#include "tools/walk/walk_axis_checks.h"
#include "tools/walk/walk_titles.h"

namespace walk {

namespace {

// Pixels of slack before a text counts as cut (rounding of font metrics).
constexpr int kSlack = 1;
// The least contrast (WCAG ratio) of a chart's text against the white plot.
constexpr double kMinTextContrast = 3.0;

QString Shorten(QString s) {
  s.replace(QLatin1Char('\n'), QLatin1String("\\n"));
  if (s.size() > 60) s = s.left(57) + QStringLiteral("...");
  return s;
}

QString WithoutMnemonic(QString s) {
  s.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  s.remove(QLatin1Char('&'));
  s.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return s;
}

// The scroll area whose viewport w is, or null.
const QAbstractScrollArea* ScrolledBy(const QWidget* w) {
  const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
  return area != nullptr && area->viewport() == w ? area : nullptr;
}

// The part of rect (in w's pixels) that w's ancestors up to its window leave visible.
QRect ClippedByAncestors(const QWidget* w, QRect rect) {
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    rect = rect.intersected(QRect(w->mapFrom(p, QPoint(0, 0)), p->size()));
    if (p->isWindow()) break;
  }
  return rect;
}

// Whether the user sees the scroll bar: shown, able to scroll, and not hidden by its ancestors
// (its whole thickness and most of its length visible).
bool BarSeen(const QScrollBar* bar) {
  if (bar == nullptr || !bar->isVisible() || bar->maximum() <= bar->minimum()) return false;
  const QRect seen = ClippedByAncestors(bar, bar->rect());
  const bool across = bar->orientation() == Qt::Horizontal;
  const int thick = across ? seen.height() : seen.width();
  const int length = across ? seen.width() : seen.height();
  const int full = across ? bar->width() : bar->height();
  return thick >= (across ? bar->height() : bar->width()) - 1 && 4 * length >= 3 * full;
}

// An MDI window that another MDI window of its area, maximised, hides whole.
bool BehindMaximised(const QWidget* w) {
  const auto* sub = qobject_cast<const QMdiSubWindow*>(w);
  if (sub == nullptr || sub->isMaximized() || sub->mdiArea() == nullptr) return false;
  const QList<QMdiSubWindow*> all = sub->mdiArea()->subWindowList();
  return std::any_of(all.begin(), all.end(),
                     [](const QMdiSubWindow* o) { return o->isVisible() && o->isMaximized(); });
}

}  // namespace

Sight SightOf(const QWidget* w, const QRect& rect) {
  Sight s;
  QRect r = rect;
  for (const QWidget* p = w; p != nullptr && !p->isWindow(); p = p->parentWidget())
    if (BehindMaximised(p)) return s;  // not on the screen at all
  for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    const QRect clip(w->mapFrom(p, QPoint(0, 0)), p->size());
    const QRect next = r.intersected(clip);
    if (next != r) {
      const QAbstractScrollArea* area = ScrolledBy(p);
      const bool across = r.left() < clip.left() || r.right() > clip.right();
      const bool down = r.top() < clip.top() || r.bottom() > clip.bottom();
      if (area == nullptr || (across && !BarSeen(area->horizontalScrollBar())) ||
          (down && !BarSeen(area->verticalScrollBar()))) {
        if (!s.hidden)
          s.by = area == nullptr ? WidgetName(p)
                                 : QStringLiteral("%1 (its scroll bar out of sight)").arg(WidgetName(area));
        s.hidden = true;
      }
      if (area != nullptr) s.room = s.room.isValid() ? s.room.boundedTo(p->size()) : p->size();
    }
    r = next;
    if (p->isWindow()) break;
  }
  s.visible = r;
  return s;
}

namespace {

bool WholeTextAsToolTip(const QWidget* w, const QString& text) {
  const QString tip = w->toolTip();
  return !tip.isEmpty() && (tip == text || tip.contains(text));
}

// Where a single line of text is drawn in box with the alignment: its advance horizontally and
// its glyphs (the ink) vertically.
QRect InkRect(const QFontMetrics& fm, const QRect& box, int alignment, const QString& text) {
  const QRect logical = fm.boundingRect(box, alignment | Qt::TextSingleLine, text);
  const int baseline = logical.top() + fm.ascent();
  const QRect tight = fm.tightBoundingRect(text);
  return QRect(logical.left(), baseline + tight.top(), fm.horizontalAdvance(text), tight.height());
}

struct Checker {
  QWidget* window;
  std::vector<Problem>* out;

  void Report(const QWidget* w, const QString& what) { out->push_back({WidgetPath(w), what}); }

  // A text drawn at ink inside the widget w, allowed inside box: cut when the ink leaves the box
  // or the part of w its parents leave visible.
  void CheckInk(const QWidget* w, const QString& text, const QRect& ink, const QRect& box,
                const QString& kind) {
    const QRect allowed = box.adjusted(-kSlack, -kSlack, kSlack, kSlack);
    if (!allowed.contains(ink)) {
      if (WholeTextAsToolTip(w, text)) return;
      QString how;
      if (ink.width() > box.width() + kSlack)
        how += QStringLiteral(" %1 px wide in %2").arg(ink.width()).arg(box.width());
      if (ink.top() < box.top() - kSlack || ink.bottom() > box.bottom() + kSlack)
        how += QStringLiteral(" glyphs %1..%2 outside %3..%4")
                   .arg(ink.top())
                   .arg(ink.bottom())
                   .arg(box.top())
                   .arg(box.bottom());
      if (how.isEmpty()) how = QStringLiteral(" outside its box");
      Report(w, QStringLiteral("%1 \"%2\" cut:%3").arg(kind, Shorten(text), how));
      return;
    }
    const QRect drawn = ink.intersected(box);
    const Sight sight = SightOf(w, drawn);
    if (sight.hidden && !sight.visible.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(drawn))
      Report(w, QStringLiteral("%1 \"%2\" cut by %3 (%4x%5 of its %6x%7 visible)")
                    .arg(kind, Shorten(text), sight.by)
                    .arg(sight.visible.width())
                    .arg(sight.visible.height())
                    .arg(drawn.width())
                    .arg(drawn.height()));
  }

  void CheckLabel(QLabel* l) {
    // A label with a buddy shows its mnemonic as an underline, not as "&".
    const QString text = l->buddy() != nullptr ? WithoutMnemonic(l->text()) : l->text();
    if (text.isEmpty()) return;
    const int m = l->margin();
    QRect cr = l->contentsRect().adjusted(m, m, -m, -m);
    const int indent = l->indent() > 0 ? l->indent() : 0;
    if (indent > 0 && (l->alignment() & Qt::AlignLeft)) cr.setLeft(cr.left() + indent);
    const bool rich =
        l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
      QTextDocument doc;
      doc.setDefaultFont(l->font());
      doc.setDocumentMargin(0);
      doc.setHtml(text);
      if (l->wordWrap()) doc.setTextWidth(cr.width());
      const QSizeF size(l->wordWrap() ? doc.size().width() : doc.idealWidth(), doc.size().height());
      const QRect ink(cr.topLeft(), QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
      CheckInk(l, doc.toPlainText(), ink, cr, QStringLiteral("label"));
      return;
    }
    const QFontMetrics fm(l->font());
    const int align = int(l->alignment());
    if (l->wordWrap() || text.contains(QLatin1Char('\n'))) {
      const int flags = align | Qt::TextExpandTabs | (l->wordWrap() ? Qt::TextWordWrap : 0);
      const QRect ink = fm.boundingRect(cr, flags, text);
      CheckInk(l, text, ink, cr, QStringLiteral("label"));
      return;
    }
    CheckInk(l, text, InkRect(fm, cr, align, text), cr, QStringLiteral("label"));
  }

  // A list box draws its chosen text clipped to its field, with no ellipsis, so a cut text reads as
  // another ("COM2 — FTDI FT23"): the whole text must fit, whatever the tool tip says.
  void CheckCombo(QComboBox* c) {
    if (c->isEditable() || c->currentIndex() < 0) return;
    const QString text = c->currentText();
    if (text.isEmpty()) return;
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = false;
    opt.frame = c->hasFrame();
    opt.currentText = text;
    QRect box = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    if (!c->itemIcon(c->currentIndex()).isNull()) box.setLeft(box.left() + c->iconSize().width() + 4);
    const int width = QFontMetrics(c->font()).horizontalAdvance(text);
    if (width > box.width() + kSlack)
      Report(
          c,
          QStringLiteral("list \"%1\" cut: %2 px wide in %3").arg(Shorten(text)).arg(width).arg(box.width()));
  }

  void CheckButton(QAbstractButton* b) {
    const QString text = WithoutMnemonic(b->text());
    if (text.isEmpty()) return;
    const QFontMetrics fm(b->font());
    QStyle* style = b->style();
    if (auto* push = qobject_cast<QPushButton*>(b)) {
      QStyleOptionButton opt;
      opt.initFrom(push);
      opt.text = push->text();
      opt.icon = push->icon();
      opt.iconSize = push->iconSize();
      if (push->isFlat()) opt.features |= QStyleOptionButton::Flat;
      if (push->menu() != nullptr) opt.features |= QStyleOptionButton::HasMenu;
      QRect box = style->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
      if (!push->icon().isNull()) box.setLeft(box.left() + push->iconSize().width() + 4);
      if (push->menu() != nullptr)
        box.setRight(box.right() - style->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, push));
      // A push button breaks its text at each line end.
      const QRect ink = text.contains(QLatin1Char('\n')) ? fm.boundingRect(box, Qt::AlignCenter, text)
                                                         : InkRect(fm, box, Qt::AlignCenter, text);
      CheckInk(b, text, ink, box, QStringLiteral("button"));
      return;
    }
    if (qobject_cast<QCheckBox*>(b) != nullptr || qobject_cast<QRadioButton*>(b) != nullptr) {
      const bool check = qobject_cast<QCheckBox*>(b) != nullptr;
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = b->text();
      const QRect box = style->subElementRect(
          check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, b);
      CheckInk(b, text, InkRect(fm, box, Qt::AlignLeft | Qt::AlignVCenter, text), box,
               check ? QStringLiteral("check box") : QStringLiteral("radio button"));
      return;
    }
    if (auto* tool = qobject_cast<QToolButton*>(b)) {
      if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) return;
      QRect box = tool->rect().adjusted(2, 1, -2, -1);
      if (tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !tool->icon().isNull())
        box.setLeft(box.left() + tool->iconSize().width() + 4);
      if (tool->popupMode() == QToolButton::MenuButtonPopup) box.setRight(box.right() - 14);
      CheckInk(b, text, InkRect(fm, box, Qt::AlignCenter, text), box, QStringLiteral("tool button"));
    }
  }

  void CheckGroupBox(QGroupBox* g) {
    if (g->title().isEmpty()) return;
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = g->alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (g->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
    if (g->isFlat()) opt.features |= QStyleOptionFrame::Flat;
    const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
    const QString text = WithoutMnemonic(g->title());
    const QFontMetrics fm(g->font());
    const QRect ink(label.left(), label.top(), fm.horizontalAdvance(text), label.height());
    CheckInk(g, text, ink, g->rect(), QStringLiteral("group title"));
  }

  void CheckHeader(QHeaderView* h) {
    QAbstractItemModel* model = h->model();
    if (model == nullptr) return;
    const int count = h->count();
    const QFontMetrics fm(h->font());
    QStyle* style = h->style();
    const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    const QRect viewport = h->viewport()->rect();
    for (int logical = 0; logical < count; ++logical) {
      if (h->isSectionHidden(logical) || h->sectionSize(logical) <= 0) continue;
      const QString text = model->headerData(logical, h->orientation(), Qt::DisplayRole).toString();
      if (text.isEmpty()) continue;
      const int pos = h->sectionViewportPosition(logical);
      const QRect section = h->orientation() == Qt::Horizontal
                                ? QRect(pos, 0, h->sectionSize(logical), viewport.height())
                                : QRect(0, pos, viewport.width(), h->sectionSize(logical));
      if (!section.intersects(viewport)) continue;  // scrolled away
      const QRect box = section.adjusted(margin, 0, -margin, 0);
      const QVariant tip = model->headerData(logical, h->orientation(), Qt::ToolTipRole);
      if (tip.toString() == text) continue;
      QRect ink = text.contains(QLatin1Char('\n')) ? fm.boundingRect(box, Qt::AlignCenter, text)
                                                   : InkRect(fm, box, Qt::AlignCenter, text);
      if (ink.width() <= box.width() + kSlack && ink.top() >= box.top() - kSlack &&
          ink.bottom() <= box.bottom() + kSlack)
        continue;
      Report(h->viewport(), QStringLiteral("header section %1 \"%2\" cut: needs %3x%4, has %5x%6")
                                .arg(logical)
                                .arg(Shorten(text))
                                .arg(ink.width() + 2 * margin)
                                .arg(ink.height())
                                .arg(section.width())
                                .arg(section.height()));
    }
  }

  void CheckTabs(QTabBar* t) {
    const QFontMetrics fm(t->font());
    const int space = t->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, t);
    for (int i = 0; i < t->count(); ++i) {
      const QString text = WithoutMnemonic(t->tabText(i));
      if (text.isEmpty() || !t->isTabVisible(i) || t->tabToolTip(i) == text) continue;
      const QRect r = t->tabRect(i);
      const int needed =
          fm.horizontalAdvance(text) + space / 2 + (t->tabIcon(i).isNull() ? 0 : t->iconSize().width() + 4);
      if (needed > r.width() + kSlack)
        Report(t, QStringLiteral("tab \"%1\" cut: needs %2 px, has %3")
                      .arg(Shorten(text))
                      .arg(needed)
                      .arg(r.width()));
    }
  }

  void CheckCells(QAbstractItemView* v) {
    QAbstractItemModel* model = v->model();
    if (model == nullptr) return;
    const QRect viewport = v->viewport()->rect();
    const int margin = v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1;
    const int rows = std::min(model->rowCount(v->rootIndex()), 400);
    const int columns = model->columnCount(v->rootIndex());
    auto* tree = qobject_cast<QTreeView*>(v);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        if (tree != nullptr && tree->isColumnHidden(column)) continue;
        const QModelIndex index = model->index(row, column, v->rootIndex());
        const QRect r = v->visualRect(index);
        if (r.isEmpty() || !r.intersects(viewport)) continue;
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty() || index.data(Qt::ToolTipRole).toString() == text) continue;
        QFont font = v->font();
        const QVariant f = index.data(Qt::FontRole);
        if (f.canConvert<QFont>()) font = f.value<QFont>();
        const QFontMetrics fm(font);
        int needed = fm.horizontalAdvance(text) + 2 * margin;
        if (!index.data(Qt::DecorationRole).isNull())
          needed += v->iconSize().isValid() ? v->iconSize().width() + 4 : 20;
        if (index.data(Qt::CheckStateRole).isValid()) needed += 20;
        if (needed > r.width() + kSlack || fm.height() > r.height() + 2)
          Report(v->viewport(), QStringLiteral("cell (%1, %2) \"%3\" cut: needs %4 px, has %5x%6")
                                    .arg(row)
                                    .arg(column)
                                    .arg(Shorten(text))
                                    .arg(needed)
                                    .arg(r.width())
                                    .arg(r.height()));
      }
    }
  }

  static double Luminance(const QColor& c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  }
  static double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  }

  // The box a text mark is drawn in, in the plot's pixels.
  static QRectF TextMarkRect(QCPItemText* t) {
    const QPointF anchor = t->position->pixelPosition();
    const QFontMetrics fm(t->font());
    const QRect textRect = fm.boundingRect(0, 0, 0, 0, Qt::TextDontClip | int(t->textAlignment()), t->text());
    const QMargins pad = t->padding();
    QRectF box(0, 0, textRect.width() + pad.left() + pad.right(),
               textRect.height() + pad.top() + pad.bottom());
    const Qt::Alignment a = t->positionAlignment();
    double x = anchor.x(), y = anchor.y();
    if (a & Qt::AlignHCenter)
      x -= box.width() / 2;
    else if (a & Qt::AlignRight)
      x -= box.width();
    if (a & Qt::AlignVCenter)
      y -= box.height() / 2;
    else if (a & Qt::AlignBottom)
      y -= box.height();
    box.moveTo(x, y);
    if (!qFuzzyIsNull(t->rotation())) {
      QTransform tr;
      tr.translate(anchor.x(), anchor.y());
      tr.rotate(t->rotation());
      tr.translate(-anchor.x(), -anchor.y());
      box = tr.mapRect(box);
    }
    return box;
  }

  // A mark a chart lays out itself says its point's whole text (its lines, broken between words,
  // read as one) unless its series opens the whole text on a click (a low strip's marks share its
  // one row), and the text drawn fits inside the box's frame (2 pixels) on every side.
  void CheckMarkText(QCustomPlot* plot, const QVariantMap& m, bool wholeOnClick) {
    const QString text = m.value(QStringLiteral("text")).toString();
    const QString whole = m.value(QStringLiteral("whole")).toString();
    if (text.simplified() != whole.simplified() && !wholeOnClick) {
      Report(plot, QStringLiteral("event mark \"%1\" cut: shows \"%2\"").arg(Shorten(whole), Shorten(text)));
      return;
    }
    const QVariant font = m.value(QStringLiteral("font"));
    if (!font.canConvert<QFont>()) return;
    const QFontMetrics fm(font.value<QFont>());
    const QRect ink = fm.boundingRect(QRect(0, 0, 1 << 16, 1 << 16), Qt::AlignLeft | Qt::AlignTop, text);
    const QRectF box = m.value(QStringLiteral("box")).toRectF();
    const bool rotated = m.value(QStringLiteral("rotated")).toBool();
    const double along = rotated ? box.height() : box.width();
    const double across = rotated ? box.width() : box.height();
    if (ink.width() > along - 4 + kSlack || ink.height() > across - 4 + kSlack)
      Report(plot, QStringLiteral("event mark \"%1\" cut by its box: its text %2x%3 px in a box of %4x%5")
                       .arg(Shorten(text))
                       .arg(ink.width())
                       .arg(ink.height())
                       .arg(along)
                       .arg(across));
  }

  // Where a layerable is drawn in a replot: layer by layer from the bottom, within a layer in the
  // order of its children.
  static std::pair<int, int> DrawnAt(QCPLayerable* l) {
    QCPLayer* layer = l->layer();
    return layer != nullptr ? std::make_pair(layer->index(), int(layer->children().indexOf(l)))
                            : std::make_pair(-1, -1);
  }

  // Marks and their labels stand above the curves: no curve of the chart is drawn after a series
  // of marks that shows a mark (a curve added after the marks would cross their labels).
  void CheckMarksAboveCurves(QCustomPlot* plot, QCPLayerable* marks, int shown) {
    if (shown == 0) return;
    for (int i = 0; i < plot->plottableCount(); ++i) {
      QCPAbstractPlottable* curve = plot->plottable(i);
      if (!curve->visible() || curve->layer() == nullptr || DrawnAt(curve) < DrawnAt(marks)) continue;
      Report(plot, QStringLiteral("the curve \"%1\" is drawn over the marks%2")
                       .arg(Shorten(curve->name().isEmpty() ? QStringLiteral("%1").arg(i) : curve->name()),
                            ChartTitle(plot)));
      return;
    }
  }

  // The plot area of a chart that draws curves shows at least kMinPlotWidth x kMinPlotHeight
  // pixels: as laid out, and as seen (where a scroll area cuts it, scrolling must be able to show
  // that much of it at once).
  void CheckPlotSize(QCustomPlot* plot, const QRect& area) {
    if (plot->property("axisStrip").toBool()) return;
    const QString where = ChartTitle(plot);
    if (area.width() < kMinPlotWidth || area.height() < kMinPlotHeight) {
      Report(plot, QStringLiteral("plot area%1 %2x%3 px, less than %4x%5")
                       .arg(where)
                       .arg(area.width())
                       .arg(area.height())
                       .arg(kMinPlotWidth)
                       .arg(kMinPlotHeight));
      return;
    }
    const Sight sight = SightOf(plot, area);
    if (sight.visible.width() >= kMinPlotWidth && sight.visible.height() >= kMinPlotHeight) return;
    if (!sight.hidden && sight.room.isValid() && sight.room.width() >= kMinPlotWidth &&
        sight.room.height() >= kMinPlotHeight)
      return;  // scrolled partly away: the scroll bar brings it into view
    Report(plot, QStringLiteral("plot area%1 shows %2x%3 px of its %4x%5, less than %6x%7%8")
                     .arg(where)
                     .arg(sight.visible.width())
                     .arg(sight.visible.height())
                     .arg(area.width())
                     .arg(area.height())
                     .arg(kMinPlotWidth)
                     .arg(kMinPlotHeight)
                     .arg(sight.by.isEmpty() ? QString() : QStringLiteral(" (cut by %1)").arg(sight.by)));
  }

  // " in \"<title>\"": the MDI window or window that holds the chart (its title names the channel).
  static QString ChartTitle(const QWidget* plot) {
    for (const QWidget* p = plot; p != nullptr; p = p->parentWidget())
      if (p->inherits("QMdiSubWindow") || p->isWindow())
        return p->windowTitle().isEmpty() ? QString()
                                          : QStringLiteral(" in \"%1\"").arg(Shorten(p->windowTitle()));
    return QString();
  }

  void CheckPlot(QCustomPlot* plot) {
    if (!plot->isVisible() || SightOf(plot, plot->rect()).visible.isEmpty()) return;
    for (QCPAxisRect* ar : plot->axisRects()) {
      if (ar->layout() == nullptr) continue;
      CheckPlotSize(plot, ar->rect());
      for (QCPAxis* axis : ar->axes()) {
        if (!axis->visible() || !axis->tickLabels()) continue;
        const QVector<double> ticks = axis->tickVector();
        const QVector<QString> labels = axis->tickVectorLabels();
        if (ticks.size() != labels.size() || ticks.size() < 2) continue;
        const QFontMetrics fm(axis->tickLabelFont());
        struct Tick {
          double pixel;
          int extent;
          QString text;
        };
        std::vector<Tick> shown;
        const bool vertical = axis->orientation() == Qt::Vertical;
        for (int i = 0; i < ticks.size(); ++i) {
          if (!axis->range().contains(ticks[i]) || labels[i].isEmpty()) continue;
          const double px = axis->coordToPixel(ticks[i]);
          const QRect br = fm.boundingRect(0, 0, 0, 0, Qt::TextDontClip, labels[i]);
          shown.push_back({px, vertical ? br.height() : br.width(), labels[i]});
        }
        std::sort(shown.begin(), shown.end(), [](const Tick& a, const Tick& b) { return a.pixel < b.pixel; });
        for (size_t i = 1; i < shown.size(); ++i) {
          const double gap = shown[i].pixel - shown[i - 1].pixel;
          const double need = (shown[i].extent + shown[i - 1].extent) / 2.0;
          if (gap + 0.5 < need) {
            Report(plot, QStringLiteral("%1 tick labels \"%2\" and \"%3\" overlap (%4 px apart, need %5)")
                             .arg(vertical ? QStringLiteral("value-axis") : QStringLiteral("time-axis"),
                                  shown[i - 1].text, shown[i].text)
                             .arg(int(gap))
                             .arg(int(std::ceil(need))));
            break;
          }
        }
      }
    }
    // Text marks (event labels and the like).
    std::vector<std::pair<QRectF, QString>> marks;
    for (int i = 0; i < plot->itemCount(); ++i) {
      auto* t = qobject_cast<QCPItemText*>(plot->item(i));
      if (t == nullptr || !t->visible() || t->text().isEmpty()) continue;
      const QRectF box = TextMarkRect(t);
      QCPAxisRect* ar = t->clipAxisRect();
      const QRectF area = ar != nullptr ? QRectF(ar->rect()) : QRectF(plot->rect());
      if (t->clipToAxisRect() && !area.intersects(box)) continue;  // clipped away: nothing is drawn
      if (!area.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(box))
        Report(plot, QStringLiteral("text mark \"%1\" drawn outside the plot area").arg(Shorten(t->text())));
      // What the text stands on: its own box, else the plot area's background, else white.
      QColor back(Qt::white);
      if (t->brush().style() != Qt::NoBrush)
        back = t->brush().color();
      else if (ar != nullptr && ar->backgroundBrush().style() != Qt::NoBrush)
        back = ar->backgroundBrush().color();
      if (Contrast(t->color(), back) < kMinTextContrast)
        Report(plot, QStringLiteral("text mark \"%1\" unreadable: %2 on %3")
                         .arg(Shorten(t->text()), t->color().name(), back.name()));
      marks.push_back({box, t->text()});
    }
    // Marks a chart lays out itself (its event and value marks): they say where they are drawn.
    for (int l = 0; l < plot->layerCount(); ++l)
      for (QCPLayerable* layerable : plot->layer(l)->children()) {
        if (!layerable->visible()) continue;
        const QVariant placed = layerable->property("placedMarks");
        if (!placed.isValid()) continue;
        CheckMarksAboveCurves(plot, layerable, placed.toList().size());
        const QRectF area = QRectF(plot->axisRect()->rect());
        for (const QVariant& v : placed.toList()) {
          const QVariantMap m = v.toMap();
          const QRectF box = m.value(QStringLiteral("box")).toRectF();
          const QString text = m.value(QStringLiteral("text")).toString();
          if (!area.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(box))
            Report(plot, QStringLiteral("event mark \"%1\" drawn outside the plot area").arg(Shorten(text)));
          CheckMarkText(plot, m, layerable->property("wholeTextOnClick").toBool());
          const QColor ink = m.value(QStringLiteral("textColour")).value<QColor>();
          const QColor back = m.value(QStringLiteral("back")).value<QColor>();
          if (Contrast(ink, back) < kMinTextContrast)
            Report(plot, QStringLiteral("event mark \"%1\" unreadable: %2 on %3")
                             .arg(Shorten(text), ink.name(), back.name()));
          marks.push_back({box, text});
        }
      }
    // The legend is drawn over the curves and the marks: a mark under it is not read.
    if (plot->legend != nullptr && plot->legend->visible() && plot->legend->realVisibility()) {
      const QRectF legend = QRectF(plot->legend->outerRect()).adjusted(1, 1, -1, -1);
      for (const auto& [box, text] : marks)
        if (box.adjusted(1, 1, -1, -1).intersects(legend)) {
          Report(plot, QStringLiteral("text mark \"%1\" covered by the legend").arg(Shorten(text)));
          break;
        }
    }
    for (size_t i = 0; i < marks.size(); ++i)
      for (size_t j = i + 1; j < marks.size(); ++j)
        if (marks[i].first.adjusted(1, 1, -1, -1).intersects(marks[j].first.adjusted(1, 1, -1, -1))) {
          Report(plot, QStringLiteral("text marks \"%1\" and \"%2\" overlap")
                           .arg(Shorten(marks[i].second), Shorten(marks[j].second)));
          i = marks.size();
          break;
        }
  }

  void Check(QWidget* w) {
    if (!w->isVisible()) return;
    if (w != window && SightOf(w, w->rect()).visible.isEmpty()) return;
    if (qobject_cast<QCustomPlot*>(w) != nullptr) return;  // a chart draws its own texts (CheckPlots)
    if (auto* l = qobject_cast<QLabel*>(w))
      CheckLabel(l);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
      CheckButton(b);
    else if (auto* c = qobject_cast<QComboBox*>(w))
      CheckCombo(c);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
      CheckGroupBox(g);
    else if (auto* h = qobject_cast<QHeaderView*>(w))
      CheckHeader(h);
    else if (auto* t = qobject_cast<QTabBar*>(w))
      CheckTabs(t);
    else if (auto* v = qobject_cast<QAbstractItemView*>(w))
      CheckCells(v);
    for (QObject* child : w->children())
      if (auto* cw = qobject_cast<QWidget*>(child); cw != nullptr && !cw->isWindow()) Check(cw);
  }
};

void Dump(QWidget* w, int depth, QString& out) {
  QString text;
  if (auto* l = qobject_cast<QLabel*>(w))
    text = l->text();
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    text = b->text();
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    text = g->title();
  if (auto* h = qobject_cast<QHeaderView*>(w)) {
    // The sections' sizes in their order (hidden ones as "-"), and the length they make.
    QStringList sizes;
    for (int i = 0; i < h->count(); ++i)
      sizes << (h->isSectionHidden(i) ? QStringLiteral("-") : QString::number(h->sectionSize(i)));
    text = QStringLiteral("sections=%1 length=%2").arg(sizes.join(QLatin1Char(','))).arg(h->length());
  }
  const QRect g = w->geometry();
  if (auto* plot = qobject_cast<QCustomPlot*>(w)) {
    const QRect r = plot->axisRect()->rect();
    const QMargins m = plot->axisRect()->margins();
    const QCPAxisTicker& ticker = *plot->xAxis->ticker();  // the axis keeps it
    text += QStringLiteral(" plot=%1,%2 %3x%4 margins=%5,%6,%7,%8")
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height())
                .arg(m.left())
                .arg(m.top())
                .arg(m.right())
                .arg(m.bottom());
    text += QStringLiteral(" xticker=%1 range=%2..%3 ticks=%4")
                .arg(QString::fromLatin1(typeid(ticker).name()))
                .arg(plot->xAxis->range().lower)
                .arg(plot->xAxis->range().upper)
                .arg(plot->xAxis->tickVector().size());
  }
  if (w->autoFillBackground())
    text += QStringLiteral(" fill=%1 %2")
                .arg(w->palette().color(w->backgroundRole()).name())
                .arg(quintptr(w), 0, 16);
  out += QStringLiteral("%1%2 [%3] %4,%5 %6x%7%8%9\n")
             .arg(QString(depth * 2, QLatin1Char(' ')), QString::fromLatin1(w->metaObject()->className()),
                  w->objectName())
             .arg(g.x())
             .arg(g.y())
             .arg(g.width())
             .arg(g.height())
             .arg(w->isVisible() ? QString() : QStringLiteral(" hidden"))
             .arg(text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(Shorten(text)));
  for (QObject* child : w->children())
    if (auto* cw = qobject_cast<QWidget*>(child); cw != nullptr && !cw->isWindow()) Dump(cw, depth + 1, out);
}

}  // namespace

QString WidgetName(const QWidget* w) {
  if (!w->objectName().isEmpty()) return w->objectName();
  return QString::fromLatin1(w->metaObject()->className());
}

QString WidgetPath(const QWidget* w) {
  QStringList parts;
  for (const QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    if (p->isWindow()) break;
    // Unnamed plumbing (layouts' helper widgets, viewports) is left out unless it is the widget.
    if (p == w || !p->objectName().isEmpty() || p->inherits("QMdiSubWindow")) parts.prepend(WidgetName(p));
  }
  return parts.join(QLatin1Char('/'));
}

// Every MDI window shown in its area lies inside it (a layout restored from a larger window
// must not run under the area's neighbours or off its bottom, where nothing scrolls to it).
std::vector<Problem> CheckMdiWindows(QWidget* window, bool scrolled) {
  std::vector<Problem> out;
  for (QMdiArea* area : window->findChildren<QMdiArea*>()) {
    if (!area->isVisible()) continue;
    const QRect room(QPoint(0, 0), area->viewport()->size());
    // What a shown scroll bar reaches: any distance past the area's edges along its direction.
    constexpr int kFar = 1 << 20;
    const bool across = scrolled && area->horizontalScrollBar()->isVisible();
    const bool down = scrolled && area->verticalScrollBar()->isVisible();
    const QRect reach =
        room.adjusted(across ? -kFar : 0, down ? -kFar : 0, across ? kFar : 0, down ? kFar : 0);
    // A maximised window covers the others: they are not seen until it is restored.
    const QList<QMdiSubWindow*> subs = area->subWindowList();
    const bool covered = std::any_of(subs.begin(), subs.end(),
                                     [](QMdiSubWindow* s) { return s->isVisible() && s->isMaximized(); });
    for (QMdiSubWindow* sub : subs) {
      if (!sub->isVisible() || sub->isMinimized() || (covered && !sub->isMaximized())) continue;
      const QRect g = sub->geometry();
      if (reach.contains(g)) continue;
      out.push_back(
          {WidgetPath(sub), QStringLiteral("MDI window \"%1\" %2x%3 at %4,%5 does not fit its area %6x%7")
                                .arg(Shorten(sub->windowTitle()))
                                .arg(g.width())
                                .arg(g.height())
                                .arg(g.x())
                                .arg(g.y())
                                .arg(room.width())
                                .arg(room.height())});
    }
  }
  return out;
}

namespace {

// The parts of an MDI window's content a user reads, named in a finding: charts, value panels,
// tool bars (the widgets at rect, in the area's viewport, that a cover hides).
QStringList CoveredParts(QMdiSubWindow* sub, const QRect& hidden) {
  QStringList names;
  for (QWidget* part : sub->widget()->findChildren<QWidget*>()) {
    if (!part->isVisible()) continue;
    const bool chart = qobject_cast<QCustomPlot*>(part) != nullptr;
    const bool tools = qobject_cast<QToolBar*>(part) != nullptr || part->inherits("TRNavigatorPanel");
    const bool values = part->inherits("TROneSensorValue") || part->inherits("TRComplexValue") ||
                        part->inherits("TRValueLabel") || part->inherits("TRParamFrame");
    if (!chart && !tools && !values) continue;
    const QRect r(part->mapTo(sub->parentWidget(), QPoint(0, 0)), part->size());
    if (!r.intersects(hidden)) continue;
    const QString name = WidgetName(part);
    if (!names.contains(name)) names << name;
    if (names.size() == 4) break;
  }
  return names;
}

// Whether the MDI window above stands one cascade step below and right of the one below it, so
// the lower one shows its title bar above it and nothing more, by design.
bool CascadeStep(const QMdiSubWindow* below, const QMdiSubWindow* above) {
  const int title = below->widget() != nullptr ? below->widget()->mapTo(below, QPoint(0, 0)).y() : 0;
  const int dx = above->x() - below->x();
  const int dy = above->y() - below->y();
  return title > 0 && dy > 0 && dy <= 2 * title && dx >= 0 && dx <= 4 * title;
}

// No part of an MDI window's content (what lies below its title bar: charts, value panels, tool
// bars) lies under another MDI window stacked above it, nor past an edge of its area (under the
// area's neighbours: the event list, the work protocol) unless a shown scroll bar of the area
// reaches it. In a cascade (the windows above it each a cascade step from the one below, from it
// on) it shows its title bar only, by design: those windows may cover it, no other may; a
// maximised window hides the others until restored.
std::vector<Problem> CheckMdiCovered(QWidget* window) {
  std::vector<Problem> out;
  // Frames that touch may share their border pixels.
  constexpr int kTouch = 2;
  for (QMdiArea* area : window->findChildren<QMdiArea*>()) {
    if (!area->isVisible()) continue;
    const QRect room(QPoint(0, 0), area->viewport()->size());
    constexpr int kFar = 1 << 20;
    const bool across = area->horizontalScrollBar()->isVisible();
    const bool down = area->verticalScrollBar()->isVisible();
    const QRect reach =
        room.adjusted(across ? -kFar : 0, down ? -kFar : 0, across ? kFar : 0, down ? kFar : 0);
    // Bottom first, topmost last.
    QList<QMdiSubWindow*> shown;
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::StackingOrder))
      if (sub->isVisible() && !sub->isMinimized() && sub->widget() != nullptr) shown << sub;
    const bool maximised =
        std::any_of(shown.begin(), shown.end(), [](QMdiSubWindow* s) { return s->isMaximized(); });
    for (int i = 0; i < shown.size(); ++i) {
      QMdiSubWindow* sub = shown[i];
      if (maximised && !sub->isMaximized()) continue;
      QWidget* content = sub->widget();
      const QRect inner(content->mapTo(area->viewport(), QPoint(0, 0)), content->size());
      auto report = [&](const QRect& hidden, const QString& by) {
        const QStringList parts = CoveredParts(sub, hidden);
        out.push_back(
            {WidgetPath(sub),
             QStringLiteral("content of \"%1\" %2x%3 at %4,%5 (%6) lies under %7")
                 .arg(Shorten(sub->windowTitle()))
                 .arg(hidden.width())
                 .arg(hidden.height())
                 .arg(hidden.x())
                 .arg(hidden.y())
                 .arg(parts.isEmpty() ? QStringLiteral("its frame") : parts.join(QStringLiteral(", ")), by)});
      };
      // The windows stacked above it a cascade step after another, from it on: each leaves the one
      // below its title bar (a cascade). Any other window above it must leave its content free.
      int cascadeTop = i;
      while (cascadeTop + 1 < shown.size() && CascadeStep(shown[cascadeTop], shown[cascadeTop + 1]))
        ++cascadeTop;
      for (int j = cascadeTop + 1; j < shown.size() && !maximised; ++j) {
        const QRect over = inner.intersected(shown[j]->geometry());
        if (over.width() > kTouch && over.height() > kTouch)
          report(over, QStringLiteral("\"%1\"").arg(Shorten(shown[j]->windowTitle())));
      }
      // What lies past the area's edges is under its neighbours unless a scroll bar reaches it.
      if (!reach.adjusted(-kTouch, -kTouch, kTouch, kTouch).contains(inner)) {
        const QRect seen = inner.intersected(reach);
        QRect hidden = inner;
        if (seen.isEmpty()) {
          hidden = inner;
        } else if (seen.right() < inner.right()) {
          hidden.setLeft(seen.right() + 1);
        } else if (seen.bottom() < inner.bottom()) {
          hidden.setTop(seen.bottom() + 1);
        } else if (seen.left() > inner.left()) {
          hidden.setRight(seen.left() - 1);
        } else {
          hidden.setBottom(seen.top() - 1);
        }
        report(hidden, QStringLiteral("the area's edge %1x%2 with no scroll bar to it")
                           .arg(room.width())
                           .arg(room.height()));
      }
    }
  }
  return out;
}

std::vector<Problem> CheckOnScreen(QWidget* window) {
  if (FitsTheScreen(window)) return {};
  const QRect frame = window->frameGeometry();
  const QRect screen = window->screen()->geometry();
  return {{QString(), QStringLiteral("window %1x%2 at %3,%4 does not fit the screen %5x%6")
                          .arg(frame.width())
                          .arg(frame.height())
                          .arg(frame.x())
                          .arg(frame.y())
                          .arg(screen.width())
                          .arg(screen.height())}};
}

// A job said to be done: a box that informs (not one that warns or asks) is shown.
bool DoneBoxShown() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(top);
        box != nullptr && box->isVisible() && box->icon() == QMessageBox::Information)
      return true;
  return false;
}

// A window that says its job ended successfully (the suite's words: "... успешно завершено").
bool OffersToInterrupt(QWidget* window) {
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->isEnabled() && WithoutMnemonic(b->text()) == QStringLiteral("Прервать"))
      return true;
  return false;
}

bool SaysDone(QWidget* window) {
  for (QLabel* l : window->findChildren<QLabel*>())
    if (l->isVisible() && l->text().contains(QStringLiteral("успешно"))) return true;
  return false;
}

}  // namespace

bool FitsTheScreen(const QWidget* window) {
  const QScreen* screen = window->screen();
  return screen == nullptr || (screen->geometry().contains(window->geometry()) &&
                               window->frameGeometry().top() >= screen->geometry().top() - 2);
}

const std::vector<PictureCheck>& PictureChecks() {
  static const std::vector<PictureCheck> checks = {
      {"texts whole", &CheckTexts},
      {"titles whole and not covered", &CheckTitles},
      {"tick labels whole", &CheckAxisLabels},
      {"plots readable", &CheckPlots},
      {"nothing outside what can be seen", &CheckInSight},
      {"progress consistent with a finished job", &CheckProgress},
      {"states told as they are", &CheckToldStates},
  };
  return checks;
}

std::vector<Problem> CheckTexts(QWidget* window) {
  std::vector<Problem> out;
  Checker c{window, &out};
  c.Check(window);
  return out;
}

std::vector<Problem> CheckPlots(QWidget* window) {
  std::vector<Problem> out;
  Checker c{window, &out};
  for (QCustomPlot* plot : window->findChildren<QCustomPlot*>()) c.CheckPlot(plot);
  return out;
}

std::vector<Problem> CheckInSight(QWidget* window) {
  std::vector<Problem> out = CheckOnScreen(window);
  for (std::vector<Problem> more : {CheckMdiWindows(window, true), CheckMdiCovered(window)})
    out.insert(out.end(), more.begin(), more.end());
  return out;
}

std::vector<Problem> CheckProgress(QWidget* window) {
  std::vector<Problem> out;
  const QList<QProgressBar*> bars = window->findChildren<QProgressBar*>();
  if (bars.isEmpty()) return out;
  // A job still under way (its window offers to interrupt it) has not done all its work yet.
  if (OffersToInterrupt(window))
    for (QProgressBar* bar : bars)
      if (bar->isVisible() && bar->maximum() > bar->minimum() && bar->value() >= bar->maximum())
        out.push_back({WidgetPath(bar), QStringLiteral("progress bar reads \"%1\" (%2 of %3) while its job "
                                                       "still runs (\"Прервать\" is offered)")
                                            .arg(bar->text())
                                            .arg(bar->value())
                                            .arg(bar->maximum())});
  QString said;
  if (DoneBoxShown())
    said = QStringLiteral("a box says the job is done");
  else if (SaysDone(window))
    said = QStringLiteral("the window says the job is done");
  if (said.isEmpty()) return out;
  for (QProgressBar* bar : bars) {
    if (!bar->isVisible() || SightOf(bar, bar->rect()).visible.isEmpty()) continue;
    const bool busy = bar->maximum() == bar->minimum();
    if (!busy && bar->value() >= bar->maximum()) continue;
    out.push_back({WidgetPath(bar), QStringLiteral("progress bar reads \"%1\" (%2 of %3) while %4")
                                        .arg(busy ? QStringLiteral("busy") : bar->text())
                                        .arg(bar->value())
                                        .arg(bar->maximum())
                                        .arg(said)});
  }
  return out;
}

QString DumpTree(QWidget* window) {
  QString out;
  Dump(window, 0, out);
  return out;
}

}  // namespace walk
