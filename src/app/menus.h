// The two native menus: the tray icon's menu and the application menu (a menu bar at the top of
// the window "main"). Their items act on the main window, end the application, or emit an event
// without payload that the interface follows. Every menu event goes to both handlers, the tray's
// first; each acts only on its own ids (`quit` is in both and ends the application once).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/status_notifier.h"
#include "util/event_sink.h"

namespace kendrivel::app {

class MainWindow;

struct MenuTarget {
  std::function<MainWindow*()> main_window;  // nullptr when there is none
  std::shared_ptr<EventSink> events;
  std::function<void(int code)> exit;
};

// The tray menu, top to bottom: Show Window, Sync Now, Settings..., a separator, Quit.
std::vector<StatusNotifierItem::MenuEntry> tray_menu_entries();

void on_tray_menu_event(const MenuTarget& target, std::string_view id);
void on_menu_event(const MenuTarget& target, std::string_view id);

// Builds the application menu's bar with its accelerators in `accelerators`; `dispatch` is
// called with the id of every item of the program, `standard` acts for the standard Undo, Redo
// and Quit items ("undo", "redo", "quit-application").
GtkWidget* build_app_menu_bar(GtkAccelGroup* accelerators,
                              std::function<void(std::string_view id)> dispatch,
                              std::function<void(std::string_view standard)> standard);

}  // namespace kendrivel::app
