/*
 * Builds a frame with a clickable header above a body widget and folds the body away. The setters
 * store the height or the collapsed state and then call Apply, which derives the arrow, the body's
 * visibility and the fixed height from both fields. A click goes through SetCollapsed and then
 * emits Toggled; a direct call to SetCollapsed emits nothing.
 */
#include "configurator/category_panel.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace configurator {

namespace {
constexpr int kHeaderHeight = 24;
}

TCategoryPanel::TCategoryPanel(QWidget* parent, const QString& caption) : QFrame(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  header_ = new QToolButton(this);
  header_->setObjectName(QStringLiteral("Header"));
  header_->setText(caption);
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setFixedHeight(kHeaderHeight);
  header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The group's gradient header: light yellow to sky blue.
  header_->setStyleSheet(QStringLiteral(
      "QToolButton { text-align: left; border: 1px solid #A6CAF0; font-weight: bold;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #E0FFFF, stop:1 #A6CAF0); }"));
  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("Body"));
  layout->addWidget(header_);
  layout->addWidget(body_);
  connect(header_, &QToolButton::clicked, this, [this] {
    SetCollapsed(!collapsed_);
    emit Toggled(collapsed_);
  });
  Apply();
}

int TCategoryPanel::HeaderHeight() const {
  return kHeaderHeight;
}

void TCategoryPanel::SetExpandedHeight(int height) {
  expandedHeight_ = height;
  Apply();
}

void TCategoryPanel::SetCollapsed(bool collapsed) {
  collapsed_ = collapsed;
  Apply();
}

void TCategoryPanel::Apply() {
  header_->setArrowType(collapsed_ ? Qt::RightArrow : Qt::DownArrow);
  body_->setVisible(!collapsed_);
  // A height below the header's is raised to it: the initial 0 gives 24, and so would 10.
  setFixedHeight(collapsed_ ? kHeaderHeight : std::max(expandedHeight_, kHeaderHeight));
}

}  // namespace configurator
