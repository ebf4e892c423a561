// Message boxes answered by a test: records every box shown through platform::ShowMessage and
// answers it, for as long as the object lives (the previous handler comes back after). Header-only:
// test_support itself links no Qt.
//
//   testsupport::RecordedBoxes boxes;              // answers OK
//   dialog.BBtnOKClick();
//   ASSERT_EQ(boxes.shown.size(), 1u);
#pragma once

#include <vector>

#include "platform/qt/message_box.h"

namespace testsupport {

class RecordedBoxes {
 public:
  explicit RecordedBoxes(QMessageBox::StandardButton answer = QMessageBox::Ok) {
    previous_ = platform::SetMessageBoxHandler([this, answer](const platform::MessageBoxRequest& r) {
      shown.push_back(r);
      return answer;
    });
  }
  ~RecordedBoxes() { platform::SetMessageBoxHandler(previous_); }
  RecordedBoxes(const RecordedBoxes&) = delete;
  RecordedBoxes& operator=(const RecordedBoxes&) = delete;

  std::vector<platform::MessageBoxRequest> shown;

 private:
  platform::MessageBoxHandler previous_;
};

}  // namespace testsupport
