/*
 * Keeps a number as the edit's text and applies the range whenever that text is read or set, so a
 * number being typed may lie outside it for a while.
 */
#include "channels/dialogs/number_edit.h"

#include <QRegularExpressionValidator>
#include <algorithm>

TNumberEdit::TNumberEdit(QWidget* parent, const QString& objectName, int64_t min, int64_t max,
                         int64_t initial)
    : QLineEdit(parent), min_(min), max_(max) {
  setObjectName(objectName);
  // Nine digits reach at most 999999999, which fits in 32 bits even before clamping.
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), this));
  setMaximumWidth(100);
  SetValue(initial);
}

void TNumberEdit::SetValue(int64_t v) {
  setText(QString::number(std::clamp(v, min_, max_)));
}

// In a field of 1 to 5000, "9000" gives 5000 and "0" gives 1; the text itself stays as typed until
// Take.
std::optional<int64_t> TNumberEdit::Value() const {
  bool ok = false;
  const qlonglong v = text().trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return std::clamp<int64_t>(v, min_, max_);
}

std::optional<int64_t> TNumberEdit::Take() {
  const std::optional<int64_t> v = Value();
  if (v) setText(QString::number(*v));
  return v;
}

// Disabled fields are skipped, so they may stay empty.
std::optional<NumberFieldCaption> FirstEmptyField(std::initializer_list<NumberFieldCaption> fields) {
  for (const NumberFieldCaption& f : fields)
    if (f.edit != nullptr && f.edit->isEnabled() && !f.edit->Value()) return f;
  return std::nullopt;
}

QString EmptyFieldText(const NumberFieldCaption& field) {
  return QStringLiteral("Не задано значение: ") + QString::fromUtf8(field.caption);
}
