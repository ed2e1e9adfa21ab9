/*
 * Follows a drag of outside files through the web view's GTK drag signals and reports its stages
 * as events. on_motion claims a drag by storing its context in the shared DropTracking; the later
 * handlers act only on that context and leave other drags to the web view. on_leave delays its
 * report with a timer, on_drop cancels that timer and requests the data, and on_data turns the
 * data into paths.
 */
#include "app/file_drops.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace kendrivel::app {
namespace {

constexpr guint kLeaveDelayMs = 100;

struct DropTracking {
  std::shared_ptr<EventSink> events;
  // Null while no drag is followed.
  GdkDragContext* context = nullptr;  // the outside drag over the view, not owned
  guint leave_timer = 0;
};

// A drag of files that did not start in the page itself.
bool is_file_drag(GtkWidget* view, GdkDragContext* context) {
  // A drag from another program has no source widget here, and one begun by another widget of this
  // application differs from the view, so both go on to the type check.
  if (gtk_drag_get_source_widget(context) == view) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
       target = target->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
    const bool uris = std::string_view(name) == "text/uri-list";
    g_free(name);
    if (uris) return true;
  }
  return false;
}

// At scale factor 2, the widget point (10, 20) becomes (20, 40).
Json position(GtkWidget* view, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(view);
  return {{"x", x * scale}, {"y", y * scale}};
}

void emit(DropTracking& tracking, std::string_view type, Json paths, Json at) {
  tracking.events->emit(
      kDragDropEvent,
      Json{{"type", type}, {"paths", std::move(paths)}, {"position", std::move(at)}});
}

void cancel_leave(DropTracking& tracking) {
  if (tracking.leave_timer != 0) g_source_remove(tracking.leave_timer);
  tracking.leave_timer = 0;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer self) {
  auto& tracking = *static_cast<DropTracking*>(self);
  if (!is_file_drag(view, context)) return FALSE;
  cancel_leave(tracking);
  // The first motion sends both "enter" and "over". A drag that comes back before the leave timer
  // fires still has its context stored, so it sends no second "enter".
  if (tracking.context != context) {
    tracking.context = context;
    emit(tracking, "enter", Json::array(), position(view, x, y));
  }
  emit(tracking, "over", Json::array(), position(view, x, y));
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK reports a leave right before every drop as well: the leave is told only when no drop
// follows it.
void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer self) {
  auto& tracking = *static_cast<DropTracking*>(self);
  if (tracking.context != context) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  cancel_leave(tracking);
  tracking.leave_timer = g_timeout_add(
      kLeaveDelayMs,
      [](gpointer data) -> gboolean {
        auto& t = *static_cast<DropTracking*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared to keep cancel_leave
        // from removing it again.
        t.leave_timer = 0;
        t.context = nullptr;
        emit(t, "leave", Json::array(), {{"x", 0}, {"y", 0}});
        return G_SOURCE_REMOVE;
      },
      &tracking);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  auto& tracking = *static_cast<DropTracking*>(self);
  if (tracking.context != context) return FALSE;
  // The leave that came just before would otherwise fire while the data is on its way and clear
  // the context, and on_data would then ignore the files.
  cancel_leave(tracking);
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
             guint, guint time, gpointer self) {
  auto& tracking = *static_cast<DropTracking*>(self);
  if (tracking.context != context) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  tracking.context = nullptr;
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path != nullptr) paths.push_back(path);  // only local files come in
    g_free(path);
  }
  g_strfreev(uris);
  // The drop counts as failed when it held no local file; FALSE tells the source not to delete its
  // originals.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  emit(tracking, "drop", std::move(paths), position(view, x, y));
}

}  // namespace

void accept_file_drops(WebKitWebView* view, std::shared_ptr<EventSink> events) {
  auto* tracking = new DropTracking{std::move(events)};
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), tracking);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), tracking);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), tracking);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), tracking);
  // Ties the tracking to the view's lifetime; a pending timer holds a raw pointer to it and must
  // go first.
  g_object_set_data_full(G_OBJECT(view), "kendrivel-file-drops", tracking, [](gpointer data) {
    auto* t = static_cast<DropTracking*>(data);
    cancel_leave(*t);
    delete t;
  });
}

}  // namespace kendrivel::app
