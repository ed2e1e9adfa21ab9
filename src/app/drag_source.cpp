#include "app/drag_source.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/main_thread.h"

namespace kendrivel::app {
namespace {

// One drag in flight: its source widget, the files' addresses, and what to do at its end.
struct Drag {
  GtkWidget* source = nullptr;
  std::vector<std::string> uris;
  bool failed = false;  // ended without a drop target taking the files
  std::function<void(const commands::DragOutcome&)> on_finished;
  std::promise<Status> ended;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
  auto* drag = static_cast<Drag*>(self);
  std::vector<gchar*> uris;
  for (auto& uri : drag->uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer self) {
  static_cast<Drag*>(self)->failed = true;
  return FALSE;  // no animation back to the source
}

void on_end(GtkWidget* widget, GdkDragContext* context, gpointer self) {
  std::unique_ptr<Drag> drag(static_cast<Drag*>(self));
  commands::DragOutcome outcome;
  outcome.cancelled = drag->failed || !gdk_drag_drop_succeeded(context);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  gint x = 0, y = 0;
  if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  outcome.x = x;
  outcome.y = y;
  drag->on_finished(outcome);
  drag->ended.set_value(Status{});
  g_signal_handlers_disconnect_by_data(widget, drag.get());
  gtk_widget_destroy(widget);
}

// The drag's picture: the image file, or the default one when it cannot be read.
void set_drag_icon(GdkDragContext* context, const std::string& icon) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(icon.c_str(), &error);
  if (picture == nullptr) {
    spdlog::warn("native drag: the drag picture {} is not used: {}", icon, error->message);
    g_error_free(error);
    gtk_drag_set_icon_default(context);
    return;
  }
  gtk_drag_set_icon_pixbuf(context, picture, 0, 0);
  g_object_unref(picture);
}

// Whether the primary button is still held: the page asks for the drag while the user drags,
// and a button released in the meantime would leave a drag that only the next click ends.
bool primary_button_held() {
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  if (pointer == nullptr) return false;
  GdkModifierType state = static_cast<GdkModifierType>(0);
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

// On the main thread: begins the drag, which ends later in on_end; a drag that cannot begin is
// ended at once with the reason. The drag takes the pointer over from the press that is still
// held, so that the release drops the files wherever it happens.
void begin_drag(std::unique_ptr<Drag> drag, const std::string& icon) {
  if (!primary_button_held()) {
    drag->ended.set_value(
        fail(ErrorCode::kCancelled, "failed to start drag: the mouse button was already released"));
    return;
  }
  GtkWidget* source = gtk_invisible_new();
  gtk_widget_show(source);
  drag->source = source;
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  Drag* raw = drag.get();
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), raw);
  g_signal_connect(source, "drag-failed", G_CALLBACK(on_failed), raw);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_end), raw);
  // The drag owns itself from here: on_end frees it.
  drag.release();
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context == nullptr) {
    std::unique_ptr<Drag> unstarted(raw);
    g_signal_handlers_disconnect_by_data(source, raw);
    gtk_widget_destroy(source);
    unstarted->ended.set_value(
        fail(ErrorCode::kUnavailable, "failed to start drag: the pointer could not be grabbed"));
    return;
  }
  set_drag_icon(context, icon);
}

}  // namespace

Status GtkDragFacility::run_drag(const std::vector<std::string>& paths, const std::string& icon,
                                 std::function<void(const commands::DragOutcome&)> on_finished) {
  auto drag = std::make_unique<Drag>();
  for (const std::string& path : paths) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string reason = error->message;
      g_error_free(error);
      return fail(ErrorCode::kInvalidArgument, fmt::format("failed to start drag: {}", reason));
    }
    drag->uris.emplace_back(uri);
    g_free(uri);
  }
  drag->on_finished = std::move(on_finished);
  std::future<Status> ended = drag->ended.get_future();
  // The promise travels with the drag: a task dropped unrun breaks it.
  auto pending = std::make_shared<std::unique_ptr<Drag>>(std::move(drag));
  run_on_main([pending, icon] { begin_drag(std::move(*pending), icon); });
  try {
    return ended.get();
  } catch (const std::future_error&) {
    return fail(ErrorCode::kInternal, "the drag session ended without reporting a result");
  }
}

}  // namespace kendrivel::app
