#include "channels/panels/value_fit.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QStyle>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/numbers.h"

namespace {

// What a value field shows, kept beside its label for as long as the label lives. The fields are
// fitted on every refresh of a live window (the time field ten times a second); a dynamic property
// would be looked up by its name through all of the label's own properties each time.
struct FieldState {
  std::optional<QFont> design;   // the label's font before any fitting
  std::optional<QString> whole;  // the whole text last given, before fitting
  std::optional<double> value;   // the number behind the text, for fitting it again
  QSize fittedFor;               // the room the shown text was fitted into
};

QHash<const QLabel*, FieldState>& FieldStates() {
  // Never destroyed: a label may outlive the program's static objects.
  static auto* states = new QHash<const QLabel*, FieldState>;
  return *states;
}

const FieldState* FindFieldState(const QLabel* label) {
  const auto& states = FieldStates();
  const auto it = states.constFind(label);
  return it == states.constEnd() ? nullptr : &*it;
}

FieldState& FieldStateOf(QLabel* label) {
  auto& states = FieldStates();
  auto it = states.find(label);
  if (it == states.end()) {
    it = states.insert(label, FieldState{});
    QObject::connect(label, &QObject::destroyed, [label] { FieldStates().remove(label); });
  }
  return *it;
}

// The number of decimals of a plain fixed-point text, -1 when it is not one.
int DecimalsOf(const QString& text) {
  const QChar sep = QLatin1Char(UserFormatSettings().decimalSeparator);
  int start = 0;
  if (text.startsWith(QLatin1Char('-'))) start = 1;
  if (start >= text.size()) return -1;
  int point = -1;
  for (int i = start; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == sep && point < 0) {
      point = i;
    } else if (!c.isDigit()) {
      return -1;  // an exponent form, NAN, INF or no number at all
    }
  }
  return point < 0 ? 0 : int(text.size() - point - 1);
}

// What was found per font and a second key, in a small table emptied when it grows past 256 rows.
template <typename Key, typename Value>
class PerFont {
 public:
  template <typename Make>
  Value Get(const QFont& font, const Key& key, Make make) {
    for (const Row& r : rows_)
      if (r.key == key && r.font == font) return r.value;
    if (rows_.size() >= 256) rows_.clear();
    rows_.push_back(Row{font, key, make()});
    return rows_.back().value;
  }

 private:
  struct Row {
    QFont font;
    Key key;
    Value value;
  };
  std::vector<Row> rows_;
};

// A value field's font, drawn without kerning: a number's width is the sum of its characters'
// advances and each glyph stands where the advances before it end. Both are looked up once per
// Latin-1 character, so a field is fitted (on every try of every refresh) by exactly what its
// paint draws, without laying the text out.
class CharTable {
 public:
  explicit CharTable(const QFont& font) : font_(font), metrics_(font), height_(QFontMetrics(font).height()) {
    advance_.fill(-1);
    glyph_.fill(-1);
  }
  const QFont& Font() const { return font_; }
  const QFontMetricsF& Metrics() const { return metrics_; }
  // The height of a line, as a field's room is measured.
  int Height() const { return height_; }
  // A Latin-1 character's advance.
  qreal Advance(char16_t u) {
    qreal& advance = advance_[u];
    if (advance < 0) advance = metrics_.horizontalAdvance(QChar(u));
    return advance;
  }
  // A Latin-1 character's glyph in the font itself; none where the font draws it otherwise (from
  // another font, or with more than one glyph).
  std::optional<quint32> Glyph(char16_t u) {
    if (!raw_) raw_ = QRawFont::fromFont(font_);
    qint64& glyph = glyph_[u];
    if (glyph == -1) {
      const QList<quint32> g =
          raw_->isValid() ? raw_->glyphIndexesForString(QString(QChar(u))) : QList<quint32>();
      glyph = g.size() == 1 ? qint64(g.front()) : -2;
    }
    return glyph >= 0 ? std::optional<quint32>(quint32(glyph)) : std::nullopt;
  }
  const QRawFont& Raw() const { return *raw_; }

 private:
  QFont font_;
  QFontMetricsF metrics_;
  int height_;
  std::optional<QRawFont> raw_;     // made when the font is first drawn
  std::array<qreal, 256> advance_;  // negative while not measured
  std::array<qint64, 256> glyph_;   // -1 while not looked up, -2 when the font has no glyph of its own
};

std::shared_ptr<CharTable> CharTableOf(const QFont& font) {
  thread_local PerFont<int, std::shared_ptr<CharTable>> tables;  // by the font alone
  return tables.Get(font, 0, [&] { return std::make_shared<CharTable>(font); });
}

// A field's design font at a smaller size (without kerning), each made once. A QFont made anew looks
// its font engine up again, which costs more than measuring a number with it; the value fields
// are fitted on every refresh of a live window.
std::shared_ptr<CharTable> FontAtSize(const QFont& design, double size) {
  thread_local PerFont<double, std::shared_ptr<CharTable>> made;
  return made.Get(design, size, [&] {
    QFont f = design;
    f.setKerning(false);
    if (size > 0) f.setPointSizeF(size);  // 0: the design font itself (without kerning)
    return CharTableOf(f);
  });
}

// The width of `text` in a field's font; characters beyond Latin-1 have the text measured whole.
int TextWidth(CharTable& font, const QString& text) {
  qreal width = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 256) return QFontMetrics(font.Font()).horizontalAdvance(text);
    width += font.Advance(u);
  }
  return qRound(width);
}

// The largest size, from the design size down in whole points to kMinFitPointSize, whose lines fit
// `height`; kept per font and height (a low field is fitted on every refresh).
double TallestSize(const QFont& designFont, double design, int designHeight, int height) {
  thread_local PerFont<int, double> known;
  return known.Get(designFont, height, [&] {
    double tallest = design;
    int tall = designHeight;
    while (tallest > kMinFitPointSize && tall > height) {
      tallest -= 1;
      tall = FontAtSize(designFont, tallest)->Height();
    }
    return tallest;
  });
}

// designWidth: the text's width in the design font when the caller has measured it, else -1.
FittedText ShrinkFont(const QString& text, const QFont& designFont, int width, int height,
                      int designWidth = -1) {
  const std::shared_ptr<CharTable> atDesign = FontAtSize(designFont, 0);
  FittedText out{text, atDesign->Font(), false};
  if (designWidth < 0) designWidth = TextWidth(*atDesign, text);
  const int designHeight = atDesign->Height();
  if (designWidth <= width && designHeight <= height) return out;
  const double design = designFont.pointSizeF() > 0 ? designFont.pointSizeF() : designFont.pixelSize() * 0.75;
  // A low field may take the font down to the least size; a narrow one to half its design size.
  const double tallest = TallestSize(designFont, design, designHeight, height);
  const double smallest = std::min(tallest, std::max<double>(kMinFitPointSize, std::floor(design / 2)));
  for (double size = tallest; size >= smallest; size -= 1) {
    const std::shared_ptr<CharTable> sized = FontAtSize(designFont, size);
    if (TextWidth(*sized, text) <= width) {
      out.font = sized->Font();
      return out;
    }
  }
  const std::shared_ptr<CharTable> least = FontAtSize(designFont, smallest);
  out.font = least->Font();
  // The overflow marker: leading characters kept, the end cut and marked.
  const QString marker = QString(QChar(0x2026));
  QString cut = text;
  while (cut.size() > 1 && TextWidth(*least, cut + marker) > width) cut.chop(1);
  out.text = cut + marker;
  out.overflow = true;
  return out;
}

}  // namespace

FittedText FitValueText(const QString& text, double value, const QFont& designFont, int width, int height) {
  const int decimals = DecimalsOf(text);
  const std::shared_ptr<CharTable> design = FontAtSize(designFont, 0);
  const int textWidth = TextWidth(*design, text);
  if (decimals > 0 && std::isfinite(value) && textWidth > width) {
    QString best = text;
    int bestWidth = textWidth;
    for (int k = decimals - 1; k >= 0; --k) {
      // Rounding a small value to zero would lose its sign and its digits: stop before that.
      if (value != 0 && RoundTo(value, -k) == 0) break;
      best = QString::fromStdString(FloatToStrRounded(float(value), -k, false));
      bestWidth = TextWidth(*design, best);
      if (bestWidth <= width) return ShrinkFont(best, designFont, width, height, bestWidth);
    }
    return ShrinkFont(best, designFont, width, height, bestWidth);
  }
  return ShrinkFont(text, designFont, width, height, textWidth);
}

QString ValueFieldText(const QLabel* label) {
  const FieldState* state = FindFieldState(label);
  return state != nullptr && state->whole ? *state->whole : label->text();
}

QFont ValueFieldDesignFont(const QLabel* label) {
  const FieldState* state = FindFieldState(label);
  return state != nullptr && state->design ? *state->design : label->font();
}

int ValueFieldTextWidth(const QLabel* label) {
  // A framed label without an explicit indent indents its text by half an "x" (QLabel's rule).
  int indent = label->indent();
  if (indent < 0)
    indent = label->frameWidth() > 0 ? label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
  return std::max(label->contentsRect().width() - 2 * label->margin() - indent - 2, 0);
}

int ValueFieldTextHeight(const QLabel* label) {
  return std::max(label->contentsRect().height() - 2 * label->margin(), 0);
}

namespace {

QFont DesignFont(FieldState& state, const QLabel* label) {
  if (!state.design) state.design = label->font();
  return *state.design;
}

// True when the field already shows `text` fitted into `room`: the time field is shown ten times a
// second and the value fields on every refresh, mostly with the text they have.
bool AlreadyFitted(const FieldState& state, const QString& text, const QSize& room,
                   const std::optional<double>& value) {
  return state.fittedFor == room && state.whole == text && state.value == value;
}

void Apply(FieldState& state, QLabel* label, const QString& whole, const FittedText& fit,
           const QSize& room = QSize()) {
  state.fittedFor = room;
  state.whole = whole;
  if (label->font() != fit.font) label->setFont(fit.font);
  label->setText(fit.text);
  // A tool tip set anew sends the label an event even when it is the same.
  const QString tip = fit.overflow ? whole : QString();
  if (label->toolTip() != tip) label->setToolTip(tip);
}

}  // namespace

void ShowFittedValue(QLabel* label, const QString& text, double value) {
  if (label == nullptr) return;
  FieldState& state = FieldStateOf(label);
  const QFont design = DesignFont(state, label);
  if (text.isEmpty()) {
    Apply(state, label, text, FittedText{text, design, false});
    return;
  }
  const QSize room(ValueFieldTextWidth(label), ValueFieldTextHeight(label));
  if (AlreadyFitted(state, text, room, value)) return;
  Apply(state, label, text, FitValueText(text, value, design, room.width(), room.height()), room);
  state.value = value;
}

void RefitValueField(QLabel* label) {
  if (label == nullptr) return;
  const QString whole = ValueFieldText(label);
  const FieldState* state = FindFieldState(label);
  if (state != nullptr && state->value)
    ShowFittedValue(label, whole, *state->value);
  else
    ShowFittedText(label, whole);
}

void ShowFittedText(QLabel* label, const QString& text) {
  if (label == nullptr) return;
  FieldState& state = FieldStateOf(label);
  const QFont design = DesignFont(state, label);
  if (text.isEmpty()) {
    Apply(state, label, text, FittedText{text, design, false});
    return;
  }
  const QSize room(ValueFieldTextWidth(label), ValueFieldTextHeight(label));
  if (AlreadyFitted(state, text, room, std::nullopt)) return;
  state.value.reset();
  Apply(state, label, text, ShrinkFont(text, design, room.width(), room.height()), room);
}

// ---- TRValueLabel ---------------------------------------------------------------------------------

TRValueLabel::TRValueLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
}

void TRValueLabel::paintEvent(QPaintEvent* e) {
  const QString t = text();
  const QFont f = font();
  if (!isEnabled() || f.kerning() || textFormat() != Qt::PlainText || !pixmap().isNull()) {
    QLabel::paintEvent(e);
    return;
  }
  const std::shared_ptr<CharTable> table = CharTableOf(f);
  QList<quint32> glyphs;
  QList<QPointF> positions;
  glyphs.reserve(t.size());
  positions.reserve(t.size());
  qreal width = 0;
  for (const QChar c : t) {
    const char16_t u = c.unicode();
    const std::optional<quint32> glyph = u < 256 ? table->Glyph(u) : std::nullopt;
    if (!glyph) {
      QLabel::paintEvent(e);
      return;
    }
    glyphs.push_back(*glyph);
    positions.push_back(QPointF(width, 0));
    width += table->Advance(u);
  }
  QPainter painter(this);
  drawFrame(&painter);
  if (t.isEmpty()) return;
  // QLabel's text rectangle: the contents less the margin, and less the indent on the aligned side
  // (half an "x" for a framed label without an indent of its own).
  QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
  int indentBy = indent();
  if (indentBy < 0 && frameWidth() > 0)
    indentBy = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
  if (indentBy > 0) {
    if (align & Qt::AlignLeft) r.setLeft(r.left() + indentBy);
    if (align & Qt::AlignRight) r.setRight(r.right() - indentBy);
    if (align & Qt::AlignTop) r.setTop(r.top() + indentBy);
    if (align & Qt::AlignBottom) r.setBottom(r.bottom() - indentBy);
  }
  const QRectF box(r);
  qreal x = box.left();
  if (align & Qt::AlignRight)
    x += box.width() - width;
  else if (align & Qt::AlignHCenter)
    x += (box.width() - width) / 2;
  // A laid-out line is as high as the font's ascent and descent.
  const qreal lineHeight = table->Metrics().ascent() + table->Metrics().descent();
  qreal y = box.top();
  if (align & Qt::AlignBottom)
    y += box.height() - lineHeight;
  else if (align & Qt::AlignVCenter)
    y += (box.height() - lineHeight) / 2;
  QGlyphRun run;
  run.setRawFont(table->Raw());
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
  painter.drawGlyphRun(QPointF(x, y + table->Metrics().ascent()), run);
}

// ---- TRCaption -------------------------------------------------------------------------------------

TRCaption::TRCaption(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TRCaption::SetCaption(const QString& text) {
  setText(text);
  UpdateToolTip();
  update();
}

QString TRCaption::ShownText() const {
  const int width = std::max(contentsRect().width() - 2 * margin(), 0);
  return fontMetrics().elidedText(text(), Qt::ElideRight, width);
}

int TRCaption::NeededWidth() const {
  return fontMetrics().horizontalAdvance(text()) + 2 * margin() + 2 * frameWidth() + 4;
}

void TRCaption::UpdateToolTip() {
  setToolTip(IsElided() ? text() : QString());
}

QSize TRCaption::minimumSizeHint() const {
  const int width =
      fontMetrics().horizontalAdvance(QStringLiteral("MM") + QChar(0x2026)) + 2 * margin() + 2 * frameWidth();
  return QSize(std::min(width, QLabel::minimumSizeHint().width()), QLabel::minimumSizeHint().height());
}

void TRCaption::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  UpdateToolTip();
}

void TRCaption::paintEvent(QPaintEvent*) {
  UpdateToolTip();  // the text may have been set through QLabel::setText
  QPainter painter(this);
  drawFrame(&painter);
  painter.setPen(palette().color(foregroundRole()));
  painter.setFont(font());
  const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  painter.drawText(r, int(alignment()), ShownText());
}
