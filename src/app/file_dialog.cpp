/*
 * Turns the page's options into a native GTK chooser and sends the user's choice back through the
 * reply callback. open_file_dialog builds and shows the dialog in a main-thread task without
 * waiting for an answer; on_response runs later, converts the selection to JSON and replies. A
 * heap-allocated request carries the callback from one to the other.
 */
#include "app/file_dialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/main_thread.h"
#include "app/main_window.h"

namespace kendrivel::app {
namespace {

struct DialogRequest {
  commands::ReplyCallback done;
  bool multiple = false;
};

// A missing key or a value of another type counts as false, so the string "true" does not switch
// an option on.
bool flag(const Json& options, const char* key) {
  return options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  Json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      if (char* path = g_file_get_path(G_FILE(item->data))) {
        paths.push_back(std::string(path));
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    // With the single file /a/b chosen, the reply is ["/a/b"] when multiple is set and "/a/b"
    // otherwise. If no chosen item has a local path, it stays null, as after a cancel.
    if (!paths.empty()) chosen = request->multiple ? paths : paths.front();
  }
  g_object_unref(dialog);
  request->done(std::move(chosen));
}

}  // namespace

void open_file_dialog(MainWindow* window, const Json& arguments, commands::ReplyCallback done) {
  const Json options = arguments.is_object() && arguments.contains("options") &&
                               arguments["options"].is_object()
                           ? arguments["options"]
                           : Json::object();
  run_on_main([window, options, done = std::move(done)]() mutable {
    if (!window->alive()) return done(fail(ErrorCode::kNotFound, "window not found"));
    const bool directory = flag(options, "directory");
    const std::string title = options.contains("title") && options["title"].is_string()
                                  ? options["title"].get<std::string>()
                                  : std::string(directory ? "Select Folder" : "Open File");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), window->window(),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    // Owned by the pending dialog from here; on_response takes it back and frees it.
    auto* request = new DialogRequest{std::move(done), flag(options, "multiple")};
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request->multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace kendrivel::app
