/*
 * Converts tab and pane records to JSON and back. Writing builds an object member by member and
 * leaves out empty optionals; reading fills a default record through a RecordReader and answers
 * either the whole record or an error. Both directions spell out the member names on their own, so
 * a renamed or added field has to be changed in both.
 */
#include "persistence/tab_session_json.h"

#include "util/expected_macros.h"

namespace kendrivel::persistence {

namespace {

// An empty optional adds no member, not even null, while a present empty string or 0 is still
// written.
template <typename T>
void put_if_present(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

}  // namespace

void to_json(Json& json, const TabSnapshot& tab) {
  // Assigning a fresh object drops whatever json held before, so no member of an earlier value
  // lingers where an optional is absent.
  json = Json::object();
  json["id"] = tab.id;
  json["position"] = tab.position;
  json["location_type"] = tab.location_type;
  json["location_id"] = tab.location_id;
  put_if_present(json, "folder_path", tab.folder_path);
  json["view_mode"] = tab.view_mode;
  json["sort_column"] = tab.sort_column;
  json["sort_direction"] = tab.sort_direction;
  put_if_present(json, "filter_criteria", tab.filter_criteria);
  put_if_present(json, "navigation_path", tab.navigation_path);
  json["is_active"] = tab.is_active;
  put_if_present(json, "pane_id", tab.pane_id);
  put_if_present(json, "column_path", tab.column_path);
  put_if_present(json, "column_selections", tab.column_selections);
  put_if_present(json, "column_focus_index", tab.column_focus_index);
}

void to_json(Json& json, const PaneStateSnapshot& pane) {
  json = Json{{"split_enabled", pane.split_enabled},
              {"active_pane", pane.active_pane},
              {"divider_position", pane.divider_position}};
}

}  // namespace kendrivel::persistence

namespace kendrivel {

Result<persistence::TabSnapshot> JsonReader<persistence::TabSnapshot>::read(const Json& value) {
  persistence::TabSnapshot tab;
  // Required and optional match what to_json writes: a tab saved without folder_path reads back
  // with that field empty. The wording of values such as view_mode is not judged here but by the
  // table's constraints when write_tabs stores them.
  RETURN_IF_ERROR(RecordReader("struct TabSnapshot")
                      .required("id", tab.id)
                      .required("position", tab.position)
                      .required("location_type", tab.location_type)
                      .required("location_id", tab.location_id)
                      .optional("folder_path", tab.folder_path)
                      .required("view_mode", tab.view_mode)
                      .required("sort_column", tab.sort_column)
                      .required("sort_direction", tab.sort_direction)
                      .optional("filter_criteria", tab.filter_criteria)
                      .optional("navigation_path", tab.navigation_path)
                      .required("is_active", tab.is_active)
                      .optional("pane_id", tab.pane_id)
                      .optional("column_path", tab.column_path)
                      .optional("column_selections", tab.column_selections)
                      .optional("column_focus_index", tab.column_focus_index)
                      .read(value));
  return tab;
}

Result<persistence::PaneStateSnapshot> JsonReader<persistence::PaneStateSnapshot>::read(
    const Json& value) {
  persistence::PaneStateSnapshot pane;
  // All three members are required, so the struct's default divider of 50.0 does not stand in for
  // a missing one.
  RETURN_IF_ERROR(RecordReader("struct PaneStateSnapshot")
                      .required("split_enabled", pane.split_enabled)
                      .required("active_pane", pane.active_pane)
                      .required("divider_position", pane.divider_position)
                      .read(value));
  return pane;
}

}  // namespace kendrivel
