#include "platform/qt/shown_by_state.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

#include "platform/qt/posted_message.h"

namespace platform {

namespace {

// Undoes a show of its widget that the widget's state does not allow. ShowToParent is the last
// event of QWidget::setVisible(true), sent once the show is complete (also under a hidden
// parent), so the hide that follows is an ordinary one and nothing was painted in between.
class StateVisibility : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (PostedMessage::TypeOf(event) == QEvent::ShowToParent) {
      auto* w = static_cast<QWidget*>(watched);
      if (!w->property(kShownByStateProperty).toBool()) w->hide();
    }
    return false;
  }
};

}  // namespace

void ShowByState(QWidget* w, bool shown) {
  if (!w->property(kShownByStateProperty).isValid()) w->installEventFilter(new StateVisibility(w));
  w->setProperty(kShownByStateProperty, shown);
  w->setVisible(shown);
}

}  // namespace platform
