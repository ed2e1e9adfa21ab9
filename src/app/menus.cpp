/*
 * Defines the tray menu and the application menu bar, and turns a chosen item's id into an action.
 * An item of the bar passes its id to one of two callbacks, one for the program's items and one
 * for the standard ones. The two event handlers compare ids and then act on the main window, end
 * the application or emit an event with a null payload. Ids are the only link between a menu entry
 * and its action, so the item definitions, the event table and the handlers have to agree on them.
 */
#include "app/menus.h"

#include <string>

#include "app/main_window.h"
#include "models/event_names.h"

namespace kendrivel::app {
namespace {

// There may be no main window, or one whose GTK window is already destroyed; both cases are passed
// over.
void show_and_focus(const MenuTarget& target) {
  MainWindow* window = target.main_window();
  if (window != nullptr && window->alive()) window->show();
}

void emit(const MenuTarget& target, std::string_view event) {
  target.events->emit(event, Json(nullptr));
}

// The application menu's items of the program and the event each one emits; `settings` and
// `close_window` are here with their own actions.
struct AppMenuItem {
  std::string_view id;
  std::string_view label;
  std::string_view accelerator;  // GTK syntax; empty for none
};

constexpr AppMenuItem kAbout{"about", "About Kendrivel", ""};
constexpr AppMenuItem kSettings{"settings", "Settings...", "<Primary>comma"};
constexpr AppMenuItem kHelp{"help", "Help", "F1"};
constexpr AppMenuItem kCloseWindow{"close_window", "Close Window", "<Primary>w"};
constexpr AppMenuItem kCut{"edit_cut", "Cut", "<Primary>x"};
constexpr AppMenuItem kCopy{"edit_copy", "Copy", "<Primary>c"};
constexpr AppMenuItem kPaste{"edit_paste", "Paste", "<Primary>v"};
constexpr AppMenuItem kSelectAll{"edit_select_all", "Select All", "<Primary>a"};
constexpr AppMenuItem kTogglePreview{"toggle_preview_pane", "Toggle Preview Pane",
                                     "<Primary><Shift>p"};
constexpr AppMenuItem kWalkthrough{"walkthrough", "Show App Walkthrough", ""};
constexpr AppMenuItem kWelcomeTour{"welcome_tour", "Show Welcome Tour", ""};
constexpr AppMenuItem kWhatsNew{"whats_new", "What's New", ""};

// The standard items: their text and action come with the menu itself, not the handlers. Undo
// and Redo carry no shortcut, so that the interface keeps its own Ctrl+Z.
constexpr AppMenuItem kUndo{"undo", "Undo", ""};
constexpr AppMenuItem kRedo{"redo", "Redo", ""};
// `quit-application` differs from the `quit` that the handlers below know: the bar's Quit goes to
// the standard callback.
constexpr AppMenuItem kQuit{"quit-application", "Quit", "<Primary>q"};

struct EventItem {
  std::string_view id;
  std::string_view event;
};
// Searched by on_menu_event; an id without a row emits nothing. The tray's Settings has the id
// `tray_settings` and no row here, since both handlers see every menu event and a row would emit
// the event twice.
constexpr EventItem kEventItems[] = {
    {"about", models::kOpenAboutEvent},
    {"settings", models::kOpenPreferencesEvent},
    {"help", models::kOpenHelpEvent},
    {"edit_cut", models::kEditCutEvent},
    {"edit_copy", models::kEditCopyEvent},
    {"edit_paste", models::kEditPasteEvent},
    {"edit_select_all", models::kEditSelectAllEvent},
    {"toggle_preview_pane", models::kTogglePreviewPaneEvent},
    {"walkthrough", models::kOpenWalkthroughEvent},
    {"welcome_tour", models::kOpenWelcomeEvent},
    {"whats_new", models::kOpenWhatsNewEvent},
};

// Holds borrowed pointers only. The handlers are given to each item's signal as plain data, so
// they must stay at the same address as long as an item can be activated.
struct MenuBuilder {
  GtkAccelGroup* accelerators;
  std::function<void(std::string_view)>* dispatch;
  std::function<void(std::string_view)>* standard;

  GtkWidget* item(const AppMenuItem& spec, bool is_standard) const {
    // The views are copied to strings because GTK needs a terminating zero.
    GtkWidget* widget = gtk_menu_item_new_with_label(std::string(spec.label).c_str());
    gtk_widget_set_name(widget, std::string(spec.id).c_str());
    if (!spec.accelerator.empty()) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(std::string(spec.accelerator).c_str(), &key, &modifiers);
      // The shortcut emits the same `activate` signal as a click, so both reach the handler by one
      // path.
      gtk_widget_add_accelerator(widget, "activate", accelerators, key, modifiers,
                                 GTK_ACCEL_VISIBLE);
    }
    auto* handler = is_standard ? standard : dispatch;
    // The item carries its own copy of the id, freed with it; the shared callback reads it to know
    // which item was chosen.
    g_object_set_data_full(G_OBJECT(widget), "menu-id", g_strdup(std::string(spec.id).c_str()),
                           g_free);
    g_signal_connect(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
          auto* on_activate = static_cast<std::function<void(std::string_view)>*>(data);
          (*on_activate)(static_cast<const char*>(g_object_get_data(G_OBJECT(self), "menu-id")));
        }),
        handler);
    return widget;
  }

  // A submenu of items; a null entry is a separator.
  GtkWidget* submenu(std::string_view label,
                     std::initializer_list<std::pair<const AppMenuItem*, bool>> entries) const {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (const auto& [spec, is_standard] : entries) {
      GtkWidget* entry = spec == nullptr ? gtk_separator_menu_item_new() : item(*spec, is_standard);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    GtkWidget* top = gtk_menu_item_new_with_label(std::string(label).c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    return top;
  }
};

}  // namespace

// The order fixes the item numbers on the bus: entry i is item i + 1, so Show Window is 1 and Quit
// is 5. An empty id makes a separator.
std::vector<StatusNotifierItem::MenuEntry> tray_menu_entries() {
  return {{"show", "Show Window"},
          {"sync_now", "Sync Now"},
          {"tray_settings", "Settings..."},
          {"", ""},
          {"quit", "Quit"}};
}

void on_tray_menu_event(const MenuTarget& target, std::string_view id) {
  if (id == "show") {
    show_and_focus(target);
  } else if (id == "sync_now") {
    emit(target, models::kTriggerSyncEvent);
  } else if (id == "tray_settings") {
    // Shown before the event goes out, so that the preferences do not open in a hidden window.
    show_and_focus(target);
    emit(target, models::kOpenPreferencesEvent);
  } else if (id == "quit") {
    target.exit(0);
  }
}

void on_menu_event(const MenuTarget& target, std::string_view id) {
  if (id == "quit") {
    target.exit(0);
  } else if (id == "close_window") {
    MainWindow* window = target.main_window();
    // Asks for a close as the window's own button does, so MainWindow's delete handler saves the
    // state and hides the window.
    if (window != nullptr && window->alive()) gtk_window_close(window->window());
  } else {
    for (const EventItem& item : kEventItems) {
      if (item.id == id) emit(target, item.event);
    }
  }
}

GtkWidget* build_app_menu_bar(GtkAccelGroup* accelerators,
                              std::function<void(std::string_view id)> dispatch,
                              std::function<void(std::string_view standard)> standard) {
  // The handlers live as long as the menu bar.
  auto* on_item = new std::function<void(std::string_view)>(std::move(dispatch));
  auto* on_standard = new std::function<void(std::string_view)>(std::move(standard));
  MenuBuilder build{accelerators, on_item, on_standard};
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_set_data_full(G_OBJECT(bar), "menu-dispatch", on_item, [](gpointer data) {
    delete static_cast<std::function<void(std::string_view)>*>(data);
  });
  g_object_set_data_full(G_OBJECT(bar), "menu-standard", on_standard, [](gpointer data) {
    delete static_cast<std::function<void(std::string_view)>*>(data);
  });
  // The flag chooses the callback: true for the standard one, false for `dispatch`. Separators
  // ignore it.
  GtkWidget* submenus[] = {
      build.submenu("Kendrivel", {{&kAbout, false},
                                  {nullptr, false},
                                  {&kSettings, false},
                                  {nullptr, false},
                                  {&kQuit, true}}),
      build.submenu("File", {{&kCloseWindow, false}}),
      build.submenu("Edit", {{&kUndo, true},
                             {&kRedo, true},
                             {nullptr, false},
                             {&kCut, false},
                             {&kCopy, false},
                             {&kPaste, false},
                             {nullptr, false},
                             {&kSelectAll, false}}),
      build.submenu("View", {{&kTogglePreview, false}}),
      build.submenu(
          "Help",
          {{&kHelp, false}, {&kWhatsNew, false}, {&kWelcomeTour, false}, {&kWalkthrough, false}}),
  };
  for (GtkWidget* submenu : submenus) gtk_menu_shell_append(GTK_MENU_SHELL(bar), submenu);
  return bar;
}

}  // namespace kendrivel::app
