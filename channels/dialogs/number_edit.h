// TNumberEdit: the digits-only number field of the settings dialogs and the configurator's frames,
// standing in for an edit tied to an up-down control. It takes digits only (at most nine); the
// value stored is the typed number clamped to the field's range, as the up-down's position would
// be. An empty field has no value: the dialogs refuse it before they store anything.
#pragma once

#include <QLineEdit>
#include <cstdint>
#include <initializer_list>
#include <optional>

class TNumberEdit : public QLineEdit {
  Q_OBJECT

 public:
  TNumberEdit(QWidget* parent, const QString& objectName, int64_t min, int64_t max, int64_t initial);

  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  // Shows the value clamped to the range.
  void SetValue(int64_t v);
  // The typed number clamped to the range; nothing when the field is empty.
  std::optional<int64_t> Value() const;
  // Value() also shown in the field (the up-down's position read back); nothing when empty.
  std::optional<int64_t> Take();

 private:
  int64_t min_;
  int64_t max_;
};

// A number field and the caption its refusal names.
struct NumberFieldCaption {
  TNumberEdit* edit;
  const char* caption;
};
// The first enabled field of the list without a value (null fields are passed over).
std::optional<NumberFieldCaption> FirstEmptyField(std::initializer_list<NumberFieldCaption> fields);
// The text of the refusal of an empty field: "Не задано значение: <caption>".
QString EmptyFieldText(const NumberFieldCaption& field);
