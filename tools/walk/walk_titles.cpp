#include "tools/walk/walk_titles.h"

#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>

namespace walk {

namespace {

// The title font of tools/walk/openbox.xml, in points at the X screen's resolution.
const char* const kWmTitleFamily = "DejaVu Sans";
constexpr double kWmTitlePoints = 8;
// openbox leaves this many pixels of the label blank on each side of the title.
constexpr int kWmLabelEdge = 2;
// An MDI title bar's label keeps this many pixels free of the title: QFusionStyle elides a title
// wider than its label less 5 pixels (found by drawing a title bar at every width around the limit).
constexpr int kMdiLabelSpare = 5;

QString Quoted(const QString& s) {
  return s.size() > 60 ? s.left(57) + QStringLiteral("...") : s;
}

// ---- The window manager's frame, read from the X server ----

xcb_connection_t* X11() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

struct XTree {
  xcb_window_t root = 0;
  xcb_window_t parent = 0;
  std::vector<xcb_window_t> children;
};

std::optional<XTree> TreeOf(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
  if (!r) return std::nullopt;
  XTree t{r->root, r->parent, {}};
  const xcb_window_t* kids = xcb_query_tree_children(r.get());
  t.children.assign(kids, kids + xcb_query_tree_children_length(r.get()));
  return t;
}

// The window's rectangle in its parent's pixels.
std::optional<QRect> GeometryOf(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_get_geometry_reply_t> r(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
  if (!r) return std::nullopt;
  return QRect(r->x, r->y, r->width, r->height);
}

bool Viewable(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
  return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The label of the title bar the window manager put around the X window client: the widest
// shown window of the frame that lies wholly above the client and holds no shown window itself
// (the title bar holds the label and the buttons; the borders are strips of a pixel or two).
// In the frame's pixels; nothing when the client has no frame or no title bar.
std::optional<QRect> WmLabelOf(xcb_connection_t* c, xcb_window_t client) {
  // Up from the client to the frame, the child of the root that holds it.
  xcb_window_t frame = client;
  QPoint clientInFrame(0, 0);
  for (int depth = 0; depth < 8; ++depth) {
    const std::optional<XTree> t = TreeOf(c, frame);
    if (!t) return std::nullopt;
    if (t->parent == t->root || t->parent == 0) break;
    const std::optional<QRect> g = GeometryOf(c, frame);
    if (!g) return std::nullopt;
    clientInFrame += g->topLeft();
    frame = t->parent;
  }
  if (frame == client) return std::nullopt;  // not framed
  std::optional<QRect> label;
  // Down through the frame, breadth first, a few levels deep.
  struct Node {
    xcb_window_t window;
    QPoint origin;  // of its parent, in the frame's pixels
    int depth;
  };
  std::vector<Node> queue{{frame, QPoint(0, 0), 0}};
  for (size_t i = 0; i < queue.size(); ++i) {
    const Node n = queue[i];
    const std::optional<XTree> t = TreeOf(c, n.window);
    if (!t) continue;
    const QRect at = n.window == frame ? QRect() : GeometryOf(c, n.window).value_or(QRect());
    const QPoint origin = n.window == frame ? QPoint(0, 0) : n.origin + at.topLeft();
    bool shownChildren = false;
    for (xcb_window_t kid : t->children) {
      if (kid == client || !Viewable(c, kid)) continue;
      shownChildren = true;
      if (n.depth < 4) queue.push_back({kid, origin, n.depth + 1});
    }
    if (n.window == frame || shownChildren) continue;
    const QRect inFrame(origin, at.size());
    if (inFrame.bottom() >= clientInFrame.y() || inFrame.height() < 8) continue;
    if (!label || inFrame.width() > label->width()) label = inFrame;
  }
  return label;
}

// ---- The window manager's measure of a title ----
// openbox lays its titles out with Pango on the X display (pango-xft, its font map of the screen):
// the walk asks the same library, loaded from the system at run time (openbox needs it, so it is
// there wherever the walk runs), so a title is measured exactly as the window manager measures it.
struct PangoRectangle {
  int x, y, width, height;
};
struct PangoApi {
  void* (*fontMap)(void* display, int screen) = nullptr;  // pango_xft_get_font_map
  void* (*context)(void* fontMap) = nullptr;              // pango_font_map_create_context
  void* (*layout)(void* context) = nullptr;               // pango_layout_new
  void* (*description)(const char* text) = nullptr;       // pango_font_description_from_string
  void (*setDescription)(void* layout,
                         const void* description) = nullptr;              // pango_layout_set_font_description
  void (*setText)(void* layout, const char* text, int length) = nullptr;  // pango_layout_set_text
  void (*extents)(void* layout, PangoRectangle* ink, PangoRectangle* logical) = nullptr;
  void* made = nullptr;  // the layout, made once
};

constexpr int kPangoScale = 1024;

PangoApi* Pango(Display* display) {
  static PangoApi* api = [display]() -> PangoApi* {
    void* xft = ::dlopen("libpangoxft-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    void* core = ::dlopen("libpango-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (xft == nullptr || core == nullptr || display == nullptr) return nullptr;
    auto* p = new PangoApi;
    auto bind = [](void* lib, const char* name, auto& fn) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      return fn != nullptr;
    };
    if (!bind(xft, "pango_xft_get_font_map", p->fontMap) ||
        !bind(core, "pango_font_map_create_context", p->context) ||
        !bind(core, "pango_layout_new", p->layout) ||
        !bind(core, "pango_font_description_from_string", p->description) ||
        !bind(core, "pango_layout_set_font_description", p->setDescription) ||
        !bind(core, "pango_layout_set_text", p->setText) ||
        !bind(core, "pango_layout_get_extents", p->extents))
      return nullptr;
    void* map = p->fontMap(display, 0);  // the walk's X servers have one screen
    void* context = map != nullptr ? p->context(map) : nullptr;
    p->made = context != nullptr ? p->layout(context) : nullptr;
    void* font = p->description(QStringLiteral("%1 Bold %2")
                                    .arg(QLatin1String(kWmTitleFamily))
                                    .arg(kWmTitlePoints)
                                    .toUtf8()
                                    .constData());
    if (p->made == nullptr || font == nullptr) return nullptr;
    p->setDescription(p->made, font);
    return p;
  }();
  return api;
}

// The width the window manager's title needs, in pixels (Pango's units rounded up: openbox elides a
// title whose width in those units exceeds its room); nothing when Pango cannot be loaded.
std::optional<int> WmTitleWidth(const QString& title) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  PangoApi* p = Pango(x11 != nullptr ? x11->display() : nullptr);
  if (p == nullptr) return std::nullopt;
  const QByteArray text = title.toUtf8();
  p->setText(p->made, text.constData(), int(text.size()));
  PangoRectangle logical{};
  p->extents(p->made, nullptr, &logical);
  return (logical.width + kPangoScale - 1) / kPangoScale;
}

// ---- MDI windows ----

// The title bar of an MDI window as its style lays it out, in the window's pixels.
QStyleOptionTitleBar TitleBarOf(const QMdiSubWindow* sub) {
  QStyleOptionTitleBar opt;
  opt.initFrom(sub);
  opt.subControls = QStyle::SC_All;
  opt.titleBarFlags = sub->windowFlags();
  opt.titleBarState = int(sub->windowState());
  if (sub->mdiArea() != nullptr && sub->mdiArea()->activeSubWindow() == sub) {
    opt.state |= QStyle::State_Active;
    opt.titleBarState |= QStyle::State_Active;
  }
  opt.icon = sub->windowIcon();
  opt.text = sub->windowTitle();
  const QWidget* content = sub->widget();
  const int height = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, sub);
  const int border = content != nullptr ? std::max(0, content->x()) : 0;
  opt.rect = QRect(border, border, sub->width() - 2 * border, height);
  return opt;
}

}  // namespace

std::vector<Problem> CheckTitles(QWidget* window) {
  std::vector<Problem> out = CheckWindowTitle(window);
  const std::vector<Problem> mdi = CheckMdiTitles(window);
  out.insert(out.end(), mdi.begin(), mdi.end());
  return out;
}

std::vector<Problem> CheckWindowTitle(QWidget* window) {
  std::vector<Problem> out;
  const QString title = window->windowTitle();
  xcb_connection_t* c = X11();
  if (title.isEmpty() || c == nullptr || window->windowHandle() == nullptr) return out;
  const std::optional<QRect> label = WmLabelOf(c, xcb_window_t(window->winId()));
  if (!label) return out;
  const int room = label->width() - 2 * kWmLabelEdge;
  const std::optional<int> measured = WmTitleWidth(title);
  if (!measured) {
    out.push_back(
        {QString(), QStringLiteral("window title \"%1\" not measured: no Pango (libpangoxft-1.0.so.0)")
                        .arg(Quoted(title))});
    return out;
  }
  const int needed = *measured;
  if (needed > room)
    out.push_back({QString(), QStringLiteral("window title \"%1\" cut in its title bar: needs %2 px, has %3")
                                  .arg(Quoted(title))
                                  .arg(needed)
                                  .arg(room)});
  return out;
}

std::vector<Problem> CheckMdiTitles(QWidget* window) {
  std::vector<Problem> out;
  // Frames that touch may share their border pixels.
  constexpr int kTouch = 2;
  for (QMdiArea* area : window->findChildren<QMdiArea*>()) {
    if (!area->isVisible()) continue;
    QList<QMdiSubWindow*> shown;  // bottom first
    bool maximised = false;       // its title joins the main window's, the others are behind it
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::StackingOrder))
      if (sub->isVisible() && !sub->isMinimized()) {
        shown << sub;
        maximised = maximised || sub->isMaximized();
      }
    if (maximised) continue;
    for (int i = 0; i < shown.size(); ++i) {
      QMdiSubWindow* sub = shown[i];
      const QString title = sub->windowTitle();
      if (title.isEmpty()) continue;
      const QStyleOptionTitleBar bar = TitleBarOf(sub);
      const QRect label =
          sub->style()->subControlRect(QStyle::CC_TitleBar, &bar, QStyle::SC_TitleBarLabel, sub);
      const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
      const int needed = fm.horizontalAdvance(title);
      const int room = label.width() - kMdiLabelSpare;
      if (needed > room)
        out.push_back({WidgetPath(sub), QStringLiteral("MDI window title \"%1\" cut: needs %2 px, has %3")
                                            .arg(Quoted(title))
                                            .arg(needed)
                                            .arg(room)});
      // Where the title's glyphs are drawn: centred in the label, in the area's viewport.
      const int width = std::min(needed, std::max(0, room));
      const QRect glyphs = fm.tightBoundingRect(title);
      const int baseline = label.top() + (label.height() - fm.height()) / 2 + fm.ascent();
      const QRect text(
          sub->mapTo(area->viewport(), QPoint(label.center().x() - width / 2, baseline + glyphs.top())),
          QSize(width, glyphs.height()));
      for (int j = i + 1; j < shown.size(); ++j) {
        const QRect over = text.intersected(shown[j]->geometry());
        if (over.width() <= kTouch || over.height() <= kTouch) continue;
        out.push_back(
            {WidgetPath(sub), QStringLiteral("MDI window title \"%1\" lies under \"%2\" (%3x%4 of it hidden)")
                                  .arg(Quoted(title), Quoted(shown[j]->windowTitle()))
                                  .arg(over.width())
                                  .arg(over.height())});
        break;
      }
    }
  }
  return out;
}

}  // namespace walk
