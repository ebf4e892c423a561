// The wait of a window test for its port choices (platform::TPortListBox), which list the machine's
// ports off the GUI thread: true once every port list of the application shows its last listing.
// Header-only (test_support links no Qt).
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QWidget>

#include "platform/qt/port_list_box.h"
#include "tests/support/eventually.h"

namespace testsupport {

// The port lists of the application (every window's).
inline std::vector<platform::TPortListBox*> PortLists() {
  std::vector<platform::TPortListBox*> lists;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* box = dynamic_cast<platform::TPortListBox*>(w)) lists.push_back(box);
  return lists;
}

inline bool PortListsShown() {
  return Eventually([] {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    for (platform::TPortListBox* box : PortLists())
      if (box->Listing()) return false;
    return true;
  });
}

// The texts of a port list's entries.
inline QStringList PortTexts(const QComboBox& box) {
  QStringList texts;
  for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
  return texts;
}

}  // namespace testsupport
