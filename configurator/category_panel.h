// TCategoryPanel: one collapsible panel of the main window's panel group ("Декодер1" ...), a header
// that collapses and expands it and a body that holds the decoder row. Collapsed, the panel is as
// high as its header; expanded, as high as its owner set with SetExpandedHeight.
#pragma once

#include <QFrame>

class QToolButton;

namespace configurator {

class TCategoryPanel : public QFrame {
  Q_OBJECT

 public:
  TCategoryPanel(QWidget* parent, const QString& caption);

  QWidget* Body() const { return body_; }
  int HeaderHeight() const;
  void SetExpandedHeight(int height);
  int ExpandedHeight() const { return expandedHeight_; }
  bool Collapsed() const { return collapsed_; }
  void SetCollapsed(bool collapsed);
  QToolButton* Header() const { return header_; }

 signals:
  // The user collapsed or expanded the panel.
  void Toggled(bool collapsed);

 private:
  void Apply();
  QToolButton* header_;
  QWidget* body_;
  int expandedHeight_ = 0;
  bool collapsed_ = false;
};

}  // namespace configurator
