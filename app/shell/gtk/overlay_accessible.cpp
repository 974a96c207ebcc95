/*
 * Exposes the controls painted into one drawing area as accessibility objects, which GTK and the
 * bus query through ATK. The area keeps a borrowed pointer to its control source, and its
 * accessible keeps one child per control. Children store only the area and an index, so each query
 * looks the control up afresh and copes with a source or control that has gone. Child lists are
 * brought up to date both when they are queried and when the owner reports a change; only the
 * latter announces additions and removals. The owner must detach the area before the source is
 * destroyed.
 */
#include "overlay_accessible.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <string>

#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {
namespace {

// The area's object data under this key is the borrowed source pointer; null means detached.
constexpr const char* kSourceKey = "shell-overlay-controls";
constexpr const char* kClickAction = "click";

ControlSource* source_of(GtkWidget* area) {
  return area ? static_cast<ControlSource*>(g_object_get_data(G_OBJECT(area), kSourceKey))
              : nullptr;
}

// ---- one control: a push button -------------------------------------------------------------

struct OverlayControlAccessible {
  // GObject needs the parent instance first, so that one pointer serves as both types.
  AtkObject parent;
  GtkWidget* area;  // weak: cleared when the area goes
  // Position both in the parent's child array and in the source's list of controls.
  guint index;
};
struct OverlayControlAccessibleClass {
  AtkObjectClass parent_class;
};

// Declared ahead because the type definition below refers to both before their bodies appear.
void overlay_control_component_init(AtkComponentIface* iface);
void overlay_control_action_init(AtkActionIface* iface);

G_DEFINE_TYPE_WITH_CODE(OverlayControlAccessible, overlay_control_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, overlay_control_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, overlay_control_action_init))

OverlayControlAccessible* as_control(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, overlay_control_accessible_get_type(),
                                    OverlayControlAccessible);
}

ControlSource* source_of(OverlayControlAccessible* self) {
  return source_of(self->area);
}

// Null when the area has gone, the source is detached, or the source now has fewer controls than
// when this child was made. Callers must check it before using the control.
const OverlayControl* control_of(OverlayControlAccessible* self) {
  auto* source = source_of(self);
  return source && self->index < source->control_count() ? source->control(self->index) : nullptr;
}

// GObject stores the address of the field and writes null there when the area is finalized. The
// registration must therefore be taken back before this object's own memory is freed, which
// dispose does.
void set_area(OverlayControlAccessible* self, GtkWidget* area) {
  self->area = area;
  g_object_add_weak_pointer(G_OBJECT(area), reinterpret_cast<gpointer*>(&self->area));
}

void overlay_control_accessible_init(OverlayControlAccessible* self) {
  self->area = nullptr;
  self->index = 0;
}

// Dispose can run more than once; clearing the field makes a second run skip the removal.
void control_dispose(GObject* object) {
  auto* self = as_control(object);
  if (self->area) {
    g_object_remove_weak_pointer(G_OBJECT(self->area), reinterpret_cast<gpointer*>(&self->area));
    self->area = nullptr;
  }
  G_OBJECT_CLASS(overlay_control_accessible_parent_class)->dispose(object);
}

gint control_index_in_parent(AtkObject* object) {
  return static_cast<gint>(as_control(object)->index);
}

// The parent class returns a new set, which passes to the caller. A child whose control is gone
// reports itself defunct instead of adding the usual button states.
AtkStateSet* control_ref_state_set(AtkObject* object) {
  auto* set = ATK_OBJECT_CLASS(overlay_control_accessible_parent_class)->ref_state_set(object);
  auto* self = as_control(object);
  auto* source = source_of(self);
  if (!source || !control_of(self)) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (const auto state :
       {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE, ATK_STATE_VISIBLE}) {
    atk_state_set_add_state(set, state);
  }
  // Visible is reported regardless, but showing needs the area to be mapped, that is, really on
  // screen with its window.
  if (gtk_widget_get_mapped(self->area)) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (source->control_focused(self->index)) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  return set;
}

void overlay_control_accessible_class_init(OverlayControlAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = control_dispose;
  auto* atk_class = ATK_OBJECT_CLASS(klass);
  atk_class->get_index_in_parent = control_index_in_parent;
  atk_class->ref_state_set = control_ref_state_set;
}

// The area's own extents, offset by the control's place in it.
void control_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                         AtkCoordType coord_type) {
  *x = *y = *width = *height = 0;
  auto* self = as_control(component);
  const auto* control = control_of(self);
  if (!control) return;
  // Bounds are in device pixels and ATK gets GTK units. With scale 2, an area at x 100 and a
  // control at x 30 with width 25 give x 115 and width 12, as integer division drops the
  // remainder. The lower limit of 1 rules out division by zero.
  const int scale = std::max(1, source_of(self)->pixel_scale());
  gint area_x = 0, area_y = 0, area_width = 0, area_height = 0;
  // Relative to the parent, which is the area itself, the offset stays 0.
  if (coord_type != ATK_XY_PARENT) {
    atk_component_get_extents(ATK_COMPONENT(gtk_widget_get_accessible(self->area)), &area_x,
                              &area_y, &area_width, &area_height, coord_type);
  }
  *x = area_x + control->bounds.x / scale;
  *y = area_y + control->bounds.y / scale;
  *width = static_cast<gint>(control->bounds.width) / scale;
  *height = static_cast<gint>(control->bounds.height) / scale;
}

gboolean control_grab_focus(AtkComponent* component) {
  auto* self = as_control(component);
  auto* source = source_of(self);
  return source && control_of(self) && source->take_focus(self->index);
}

void overlay_control_component_init(AtkComponentIface* iface) {
  iface->get_extents = control_get_extents;
  iface->grab_focus = control_grab_focus;
}

gint control_n_actions(AtkAction*) {
  return 1;
}

const gchar* control_action_name(AtkAction*, gint index) {
  return index == 0 ? kClickAction : nullptr;
}

// Reports success once the press is handed over; a wrong index or a vanished control gives FALSE
// and presses nothing.
gboolean control_do_action(AtkAction* action, gint index) {
  auto* self = as_control(action);
  auto* source = source_of(self);
  if (index != 0 || !source || !control_of(self)) return FALSE;
  source->press_control(self->index);
  return TRUE;
}

void overlay_control_action_init(AtkActionIface* iface) {
  iface->get_n_actions = control_n_actions;
  iface->get_name = control_action_name;
  iface->get_localized_name = control_action_name;
  iface->do_action = control_do_action;
}

// ---- the area: a panel holding the controls ---------------------------------------------------

struct OverlayAreaAccessible {
  GtkWidgetAccessible parent;
  GPtrArray* children;  // of OverlayControlAccessible, by index
};
struct OverlayAreaAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

G_DEFINE_TYPE(OverlayAreaAccessible, overlay_area_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)

OverlayAreaAccessible* as_area_accessible(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, overlay_area_accessible_get_type(),
                                    OverlayAreaAccessible);
}

void overlay_area_accessible_init(OverlayAreaAccessible* self) {
  // The array owns one reference per child and drops it when the child is removed or the array is
  // freed.
  self->children = g_ptr_array_new_with_free_func(g_object_unref);
}

void area_accessible_finalize(GObject* object) {
  g_ptr_array_unref(as_area_accessible(object)->children);
  G_OBJECT_CLASS(overlay_area_accessible_parent_class)->finalize(object);
}

void area_accessible_initialize(AtkObject* object, gpointer data) {
  ATK_OBJECT_CLASS(overlay_area_accessible_parent_class)->initialize(object, data);
  atk_object_set_role(object, ATK_ROLE_PANEL);
}

AtkObject* child_at(OverlayAreaAccessible* self, guint index) {
  return ATK_OBJECT(g_ptr_array_index(self->children, index));
}

// Makes the children match the source's controls; `announce` tells the bus what changed.
void sync_children(OverlayAreaAccessible* self, bool announce) {
  auto* area = gtk_accessible_get_widget(GTK_ACCESSIBLE(self));
  auto* source = source_of(area);
  const auto wanted = static_cast<guint>(source ? source->control_count() : 0);
  // Trimming from the end keeps the indexes of the remaining children right: going from 5 to 3
  // removes 4, then 3.
  while (self->children->len > wanted) {
    const guint index = self->children->len - 1;
    // Removal drops the array's reference, so this one keeps the child alive for the signal and
    // the state change.
    GObjectPtr<AtkObject> gone = retain(child_at(self, index));
    g_ptr_array_remove_index(self->children, index);
    if (announce) g_signal_emit_by_name(self, "children-changed::remove", index, gone.get());
    atk_object_notify_state_change(gone.get(), ATK_STATE_DEFUNCT, TRUE);
  }
  // Entered only with a source, since without one the wanted count is 0. Each child is complete
  // before it is announced.
  while (self->children->len < wanted) {
    const guint index = self->children->len;
    auto* child = as_control(g_object_new(overlay_control_accessible_get_type(), nullptr));
    set_area(child, area);
    child->index = index;
    atk_object_set_parent(ATK_OBJECT(child), ATK_OBJECT(self));
    atk_object_set_role(ATK_OBJECT(child), ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(ATK_OBJECT(child), source->control(index)->name.c_str());
    // The array takes over the reference from creation, so none is released here.
    g_ptr_array_add(self->children, child);
    if (announce) g_signal_emit_by_name(self, "children-changed::add", index, child);
  }
  // Children stand for positions, not particular controls. If A, B, C becomes A, C, the third
  // child is removed and the second is renamed to C. Unchanged names are left alone, so no
  // needless name change is notified.
  for (guint index = 0; index < wanted; ++index) {
    auto* child = child_at(self, index);
    const auto& name = source->control(index)->name;
    const char* had = atk_object_get_name(child);
    if (!had || name != had) atk_object_set_name(child, name.c_str());
  }
}

// Syncs first, so a query sees the current controls even if no change was reported; the caller
// gets the count as its answer, without signals.
gint area_n_children(AtkObject* object) {
  auto* self = as_area_accessible(object);
  sync_children(self, false);
  return static_cast<gint>(self->children->len);
}

// The caller owns the returned reference. The negative check comes before the cast, which would
// turn -1 into a huge index.
AtkObject* area_ref_child(AtkObject* object, gint index) {
  auto* self = as_area_accessible(object);
  sync_children(self, false);
  if (index < 0 || static_cast<guint>(index) >= self->children->len) return nullptr;
  return ATK_OBJECT(g_object_ref(child_at(self, static_cast<guint>(index))));
}

void overlay_area_accessible_class_init(OverlayAreaAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = area_accessible_finalize;
  auto* atk_class = ATK_OBJECT_CLASS(klass);
  atk_class->initialize = area_accessible_initialize;
  atk_class->get_n_children = area_n_children;
  atk_class->ref_child = area_ref_child;
}

// ---- the drawing area that carries it ---------------------------------------------------------

struct OverlayArea {
  GtkDrawingArea parent;
};
struct OverlayAreaClass {
  GtkDrawingAreaClass parent_class;
};

G_DEFINE_TYPE(OverlayArea, overlay_area, GTK_TYPE_DRAWING_AREA)

void overlay_area_init(OverlayArea*) {}

void overlay_area_class_init(OverlayAreaClass* klass) {
  // Makes GTK create this accessible type for the area, which the cast in accessible_of relies on.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), overlay_area_accessible_get_type());
}

OverlayAreaAccessible* accessible_of(GtkWidget* area) {
  return as_area_accessible(gtk_widget_get_accessible(area));
}

}  // namespace

// The widget comes back with a floating reference, which the container it is added to takes over.
// The source is not owned.
GtkWidget* overlay_area_new(ControlSource* source) {
  auto* area = GTK_WIDGET(g_object_new(overlay_area_get_type(), nullptr));
  g_object_set_data(G_OBJECT(area), kSourceKey, source);
  return area;
}

// Clearing the source first makes the wanted count 0, so the sync removes every child and marks it
// defunct. Children a client still holds then find no source.
void overlay_area_detach(GtkWidget* area) {
  g_object_set_data(G_OBJECT(area), kSourceKey, nullptr);
  sync_children(accessible_of(area), true);
}

void overlay_area_controls_changed(GtkWidget* area) {
  sync_children(accessible_of(area), true);
}

// The sync runs first, even if focus did not move, so both indexes are checked against the current
// children. An old index past the end is skipped, as that child is already gone. Focus loss is
// reported before the gain.
void overlay_area_focus_changed(GtkWidget* area, std::optional<std::size_t> was,
                                std::optional<std::size_t> now) {
  auto* self = accessible_of(area);
  sync_children(self, true);
  if (was == now) return;
  if (was && *was < self->children->len) {
    atk_object_notify_state_change(child_at(self, static_cast<guint>(*was)), ATK_STATE_FOCUSED,
                                   FALSE);
  }
  if (now && *now < self->children->len) {
    auto* child = child_at(self, static_cast<guint>(*now));
    atk_object_notify_state_change(child, ATK_STATE_FOCUSED, TRUE);
    g_signal_emit_by_name(self, "active-descendant-changed", child);
  }
}

}  // namespace shell::gtk
