/*
 * Creates child widgets with the dialog as parent, so Qt deletes them with it and the returned
 * pointers last no longer than the dialog does.
 */
#include "channels/dialogs/dialog_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The text is decoded as UTF-8 and may be Cyrillic; the object name goes through Latin-1, so it
// has to stay within that set for lookups by name to match.
QPushButton* NamedButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

OkCancelButtons AddSpeedNoteAndButtons(QWidget* dialog, QVBoxLayout* layout) {
  auto* note = new QLabel(
      QStringLiteral("Примечание. Точность измерения постоянной частоты вращения 0.1% достигается, "
                     "если период измерения частоты  вращения  больше или равен 1000 мс"),
      dialog);
  note->setWordWrap(true);
  QFont bold = note->font();
  bold.setBold(true);
  note->setFont(bold);
  layout->addWidget(note);
  // Has no parent until addLayout below hands it to the dialog's layout.
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
  ok->setObjectName(QStringLiteral("BBtnOK"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
  cancel->setObjectName(QStringLiteral("BBtnCancel"));
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  return {ok, cancel};
}
