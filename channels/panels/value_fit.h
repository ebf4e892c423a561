// Fitting a number into a value field. Every value field of the suite (the single-component
// panels, the component frames, the cursor time) is right-aligned in a fixed width, so a text
// wider than the field would lose its leading characters: the sign and the first digits. The
// text is fitted instead, in this order:
//   1. fewer decimals (rounded again, down to none);
//   2. a smaller font, down to kMinFitPointSize or half the field's design size, whichever is larger;
//   3. as a last resort, at that smallest size, the leading characters with an ellipsis at the end
//      (the overflow marker), the whole text as the field's tool tip.
// The leading characters are never dropped. A field lower than its design font (a short row of a
// window) also takes a smaller font, down to kMinFitPointSize, so the digits are never clipped at
// the top or the bottom.
#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <limits>

inline constexpr int kMinFitPointSize = 8;

struct FittedText {
  QString text;
  QFont font;
  bool overflow = false;  // the text was cut at its end (step 3)
};

// Fits `text` (the formatted `value`, with the user's decimal separator) into `width` pixels,
// starting from `designFont`. A text that is no plain decimal number (NAN, INF, an exponent form,
// a time) skips step 1.
FittedText FitValueText(const QString& text, double value, const QFont& designFont, int width,
                        int height = std::numeric_limits<int>::max());

// Shows a value in a value field: fits the text into the label's content width and sets the text,
// the font and the tool tip (the whole text when it was cut, else none). The label's font at the
// first call is its design font; later calls start from it again. An empty text restores it.
void ShowFittedValue(QLabel* label, const QString& text, double value);
// The same for a text that is no number (the time field): steps 2 and 3 only.
void ShowFittedText(QLabel* label, const QString& text);

// The whole text last given to a value field (what the field shows, before fitting).
QString ValueFieldText(const QLabel* label);

// The field's design font (its font before any fitting).
QFont ValueFieldDesignFont(const QLabel* label);

// The width a value field offers its text: the content width less the label's margins and a
// small gap at the left edge.
int ValueFieldTextWidth(const QLabel* label);
// The height a value field offers its text: the content height less the label's margins.
int ValueFieldTextHeight(const QLabel* label);
// Fits the field's text again (its size changed).
void RefitValueField(QLabel* label);

// A value field: a label whose plain text is drawn glyph by glyph from its font's tables instead of
// being laid out and shaped on every paint (the fields are painted on every refresh of a live
// window). It draws what QLabel draws, at the same place: the fitted fonts draw without kerning, so
// a glyph stands where the advances of the characters before it end. QLabel draws a disabled
// field, a font with kerning and characters beyond Latin-1.
class TRValueLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TRValueLabel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// A caption of a fixed width: shows its text elided at the end when it does not fit, with the
// whole text as its tool tip; text() keeps the whole text. In a layout it may shrink to a few
// characters (its minimum size), so a narrow window elides it instead of cutting it.
class TRCaption : public QLabel {
  Q_OBJECT

 public:
  TRCaption(const QString& text, QWidget* parent);
  void SetCaption(const QString& text);
  // What is drawn: the text, or its start with an ellipsis.
  QString ShownText() const;
  bool IsElided() const { return ShownText() != text(); }
  // The width the whole text needs.
  int NeededWidth() const;
  // Sets the tool tip for the current width (resize events do not reach a hidden caption, so
  // whoever lays captions out calls this after placing them).
  void UpdateToolTip();
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
};
