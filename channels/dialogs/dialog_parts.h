// Pieces the channel dialogs share.
#pragma once

class QPushButton;
class QVBoxLayout;
class QWidget;

// A push button with its object name and text (UTF-8).
QPushButton* NamedButton(QWidget* parent, const char* name, const char* text);

struct OkCancelButtons {
  QPushButton* ok;      // "OK" (BBtnOK), the default button
  QPushButton* cancel;  // "Отмена" (BBtnCancel)
};

// Adds the bold note on the accuracy of the speed measurement, then the row of "OK" and "Отмена" at
// the right, to the dialog's layout. The caller connects the buttons.
OkCancelButtons AddSpeedNoteAndButtons(QWidget* dialog, QVBoxLayout* layout);
