/*
 * Presents an overlay's painted controls to assistive technology as push buttons inside one panel,
 * though no widget stands behind them. The area registers its panel when constructed and asks the
 * attached source for the controls; the panel keeps one registered child per control and compares
 * them with the source at each query or reported change. Children hold only an index, so names,
 * places and states are looked up afresh. Focus moves come from the source, which must have
 * updated its own state before it reports them.
 */
#include "qt_overlay_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <cmath>
#include <string>
#include <vector>

namespace shell::qt {
namespace {

QString text_of(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt takes the event by address and only for the length of the call, so callers can pass a
// temporary.
void announce(QAccessibleEvent&& event) {
  QAccessible::updateAccessibility(&event);
}

// One control: a push button whose name, place and action are read from the source each time.
class ControlAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  // The index is the whole identity: after the list changes, the same object speaks for whatever
  // control now stands there.
  ControlAccessible(OverlayArea* area, std::size_t index) : area_(area), index_(index) {}

  bool isValid() const override { return control() != nullptr; }
  // Without a QObject Qt cannot find or free this interface through one: it lives by its
  // registered id, and window() and parent() have to answer for themselves.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return area_ ? area_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return area_ ? QAccessible::queryAccessibleInterface(area_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    const auto* found = control();
    return found && kind == QAccessible::Name ? text_of(found->name) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::Button; }

  QAccessible::State state() const override {
    QAccessible::State state;
    // A valid control implies a live area with a source attached, which the lines below rely on.
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.focusable = true;
    state.focused = area_->source()->control_focused(index_);
    state.invisible = !area_->isVisible();
    state.offscreen = !area_->isVisible();
    return state;
  }

  // Controls are laid out in physical pixels of the area; the bus speaks in screen coordinates.
  QRect rect() const override {
    const auto* found = control();
    if (!found) return {};
    // At a ratio of 1.5 a control at x 30 lies at logical 20, which is then mapped to the screen.
    const double ratio = area_->devicePixelRatioF();
    const auto logical = [ratio](double value) {
      return static_cast<int>(std::lround(value / ratio));
    };
    const auto& b = found->bounds;
    return {area_->mapToGlobal(QPoint(logical(b.x), logical(b.y))),
            QSize(logical(b.width), logical(b.height))};
  }

  // Qt finds the press action through this cast; without it the button could be read but not
  // pressed.
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // The overlay's press_control() only queues the action for the main loop, so a press that
    // closes the window does not destroy this object in the middle of the call.
    if (name == pressAction() && isValid()) area_->source()->press_control(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Null once the area is destroyed, the source detached or the index past the end of a shortened
  // list; callers treat these alike.
  const OverlayControl* control() const {
    auto* source = area_ ? area_->source() : nullptr;
    return source && index_ < source->control_count() ? source->control(index_) : nullptr;
  }

  QPointer<OverlayArea> area_;
  std::size_t index_;
};

// The area: a panel holding the controls, which it keeps in step with the source's.
class AreaAccessible final : public QAccessibleWidget {
 public:
  explicit AreaAccessible(OverlayArea* area)
      : QAccessibleWidget(area, area->pass_through() ? QAccessible::Graphic : QAccessible::Pane) {}
  ~AreaAccessible() override {
    // The children belong to no QObject, so the panel that registered them has to delete them.
    for (const auto id : children_) QAccessible::deleteAccessibleInterface(id);
  }
  AreaAccessible(const AreaAccessible&) = delete;
  AreaAccessible& operator=(const AreaAccessible&) = delete;

  int childCount() const override {
    // A query updates the children silently: only reported changes are announced.
    sync(false);
    return static_cast<int>(children_.size());
  }
  QAccessibleInterface* child(int index) const override {
    sync(false);
    return index >= 0 && static_cast<std::size_t>(index) < children_.size()
               ? QAccessible::accessibleInterface(children_[static_cast<std::size_t>(index)])
               : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    sync(false);
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if (QAccessible::accessibleInterface(children_[i]) == child) return static_cast<int>(i);
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i) {
      // Both the point and the child's rectangle are in screen coordinates; where controls
      // overlap, the lowest index wins.
      if (auto* found = child(i); found && found->rect().contains(x, y)) return found;
    }
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    for (int i = 0; i < childCount(); ++i) {
      if (auto* found = child(i); found && found->state().focused) return found;
    }
    return nullptr;
  }
  // The panel itself does nothing; its buttons act.
  QStringList actionNames() const override { return {}; }

  // Makes the children match the source's controls; `announce_changes` tells the bus.
  void sync(bool announce_changes) const {
    auto* area = static_cast<OverlayArea*>(widget());
    auto* source = area ? area->source() : nullptr;
    // A picture that lets the pointer through has no children, whatever its source lists.
    const auto wanted = source && !area->pass_through() ? source->control_count() : 0;
    // Children go from the end, so the remaining ids keep their indices. When the first of three
    // controls disappears, the third child is deleted and the other two are renamed below.
    while (children_.size() > wanted) {
      const auto id = children_.back();
      children_.pop_back();
      names_.pop_back();
      if (announce_changes) {
        // Announced while the interface still exists, since the event refers to it, but after it
        // has left the list.
        announce(
            QAccessibleEvent(QAccessible::accessibleInterface(id), QAccessible::ObjectDestroyed));
      }
      QAccessible::deleteAccessibleInterface(id);
    }
    while (children_.size() < wanted) {
      const auto index = children_.size();
      children_.push_back(
          QAccessible::registerAccessibleInterface(new ControlAccessible(area, index)));
      // Storing the name now keeps the loop below from announcing a new child as renamed.
      names_.push_back(source->control(index)->name);
      if (announce_changes) {
        announce(QAccessibleEvent(QAccessible::accessibleInterface(children_.back()),
                                  QAccessible::ObjectCreated));
      }
    }
    for (std::size_t i = 0; i < wanted; ++i) {
      const auto& name = source->control(i)->name;
      if (name == names_[i]) continue;
      names_[i] = name;
      if (announce_changes) {
        announce(QAccessibleEvent(QAccessible::accessibleInterface(children_[i]),
                                  QAccessible::NameChanged));
      }
    }
  }

  QAccessibleInterface* child_at_index(std::size_t index) const {
    return index < children_.size() ? QAccessible::accessibleInterface(children_[index]) : nullptr;
  }

 private:
  // Asked for from const calls; what the bus holds of them follows the source.
  mutable std::vector<QAccessible::Id> children_;
  mutable std::vector<std::string> names_;
};

}  // namespace

OverlayArea::OverlayArea(QWidget* parent, bool pass_through)
    : QWidget(parent), pass_through_(pass_through) {
  // Registered at once, so this object, not a plain widget's, answers for the area.
  accessible_ = QAccessible::registerAccessibleInterface(new AreaAccessible(this));
}

OverlayArea::~OverlayArea() = default;

void OverlayArea::attach(ControlSource* source) {
  // Attaching null leaves no controls wanted, so the children are deleted while the widget still
  // lives; the overlay's destructor relies on this.
  source_ = source;
  controls_changed();
}

void OverlayArea::controls_changed() {
  auto* accessible = static_cast<AreaAccessible*>(QAccessible::accessibleInterface(accessible_));
  // The children are matched even when nobody listens; only the announcements depend on it.
  if (accessible) accessible->sync(QAccessible::isActive());
}

void OverlayArea::focus_changed(std::optional<std::size_t> was, std::optional<std::size_t> now) {
  auto* accessible = static_cast<AreaAccessible*>(QAccessible::accessibleInterface(accessible_));
  if (!accessible || !QAccessible::isActive()) return;
  // Matched first, so that both indices refer to the current controls; one beyond the end finds no
  // child and is skipped.
  accessible->sync(true);
  if (was == now) return;
  // The event carries which flags changed, not their new values, so leaving and reaching a control
  // use the same state; listeners read the value from the control itself.
  QAccessible::State focused;
  focused.focused = true;
  if (auto* left = was ? accessible->child_at_index(*was) : nullptr) {
    announce(QAccessibleStateChangeEvent(left, focused));
  }
  if (auto* reached = now ? accessible->child_at_index(*now) : nullptr) {
    announce(QAccessibleStateChangeEvent(reached, focused));
    announce(QAccessibleEvent(reached, QAccessible::Focus));
  }
}

}  // namespace shell::qt
