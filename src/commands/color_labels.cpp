/*
 * Passes each label command to one store function and returns what the store answers. Commands
 * that change something go through change_labels, which takes the writer and emits the event; the
 * getters call with_reader directly and emit nothing. Arguments are not checked here, so a refusal
 * comes from the store and reaches the caller as its error.
 */
#include "commands/color_labels.h"

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "persistence/color_labels.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {

using models::ColorLabelChangeType;
using persistence::Connection;

namespace {

// Runs one store operation under the writer lock and announces a success as `change`.
template <typename Operation>
auto change_labels(const persistence::Database& db, EventSink& events, ColorLabelChangeType change,
                   Operation&& operation) {
  // The operation has run by the time its result is here, which is why the callers' lambdas may
  // capture their arguments by reference.
  auto changed = db.with_writer(std::forward<Operation>(operation));
  // Emitted after with_writer has returned, not from inside the write. The payload is built from
  // the kind of change alone, so a listener has to read the labels again to learn what is
  // different.
  if (changed) events.emit(models::kColorLabelsChangedEvent, models::ColorLabelChange{change});
  return changed;
}

}  // namespace

Result<std::vector<models::ColorLabel>> get_color_labels(const persistence::Database& db) {
  // The store function needs only the connection and is passed as it is; the getters with further
  // arguments wrap theirs in a lambda.
  return db.with_reader(persistence::list_color_labels);
}

Result<models::ColorLabel> create_color_label(std::string_view name, std::string_view color_key,
                                              const persistence::Database& db, EventSink& events) {
  return change_labels(db, events, ColorLabelChangeType::kCreated, [&](Connection& conn) {
    return persistence::insert_color_label(conn, name, color_key);
  });
}

Result<models::RenameColorLabelResult> rename_color_label(int64_t label_id,
                                                          std::string_view new_name,
                                                          const persistence::Database& db,
                                                          EventSink& events) {
  // A failed rename returns from this macro with no event sent; on success the event is already
  // out before the label is wrapped for the reply.
  ASSIGN_OR_RETURN(auto renamed,
                   change_labels(db, events, ColorLabelChangeType::kRenamed, [&](Connection& conn) {
                     return persistence::update_color_label_name(conn, label_id, new_name);
                   }));
  return models::RenameColorLabelResult{std::move(renamed)};
}

Result<models::ColorLabel> recolor_color_label(int64_t label_id, std::string_view color_key,
                                               const persistence::Database& db, EventSink& events) {
  return change_labels(db, events, ColorLabelChangeType::kRecolored, [&](Connection& conn) {
    return persistence::update_color_label_color(conn, label_id, color_key);
  });
}

Result<std::vector<models::ColorLabel>> reorder_color_labels(
    const std::vector<int64_t>& ordered_ids, const persistence::Database& db, EventSink& events) {
  // The whole list goes to the store in one operation, so moving three labels gives one kReordered
  // event, not three.
  return change_labels(db, events, ColorLabelChangeType::kReordered, [&](Connection& conn) {
    return persistence::reorder_color_labels(conn, ordered_ids);
  });
}

Status delete_color_label(int64_t label_id, const persistence::Database& db, EventSink& events) {
  // The helper's deduced return type lets an operation that yields only a Status share it with
  // those that yield a label.
  return change_labels(db, events, ColorLabelChangeType::kDeleted, [&](Connection& conn) {
    return persistence::delete_color_label_by_id(conn, label_id);
  });
}

Status set_file_color_label(const std::vector<int64_t>& file_ids, int64_t label_id,
                            const persistence::Database& db, EventSink& events) {
  // Fifty files make one write and one event. An empty list is not singled out: it still takes the
  // writer, and an event follows if the store reports success.
  return change_labels(db, events, ColorLabelChangeType::kAssignment, [&](Connection& conn) {
    return persistence::set_color_label_for_files(conn, file_ids, label_id);
  });
}

Status clear_file_color_label(const std::vector<int64_t>& file_ids, const persistence::Database& db,
                              EventSink& events) {
  // Shares kAssignment with setting a label, so the kind of change does not tell a listener which
  // of the two took place.
  return change_labels(db, events, ColorLabelChangeType::kAssignment, [&](Connection& conn) {
    return persistence::clear_color_labels_for_files(conn, file_ids);
  });
}

Result<models::FileColorLabelMap> get_file_color_labels(const std::vector<int64_t>& file_ids,
                                                        const persistence::Database& db) {
  return db.with_reader(
      [&](Connection& conn) { return persistence::load_color_labels_for_files(conn, file_ids); });
}

Result<int64_t> get_color_label_file_count(int64_t label_id, const persistence::Database& db) {
  return db.with_reader(
      [&](Connection& conn) { return persistence::count_color_label_files(conn, label_id); });
}

Result<std::vector<models::ColorLabelWithCount>> get_color_labels_with_counts(
    const persistence::Database& db) {
  return db.with_reader(persistence::list_color_labels_with_counts);
}

}  // namespace kendrivel::commands
