// Commands of colour labels: thin adapters from the commands' arguments to the label store, one
// store operation each, writers under the writer lock and readers on a pooled connection. Every
// successful change is announced with "color-labels-changed".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "models/color_label.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::commands {

// The signatures show the two groups: a function that takes an EventSink writes, one that takes
// only the database reads. A writer calls emit once, before it returns, if the store succeeded;
// otherwise the caller gets the store's error and no event is sent. Callers therefore need not
// announce a change themselves.
Result<std::vector<models::ColorLabel>> get_color_labels(const persistence::Database& db);
Result<models::ColorLabel> create_color_label(std::string_view name, std::string_view color_key,
                                              const persistence::Database& db, EventSink& events);
// Wraps the updated label in a result record, whereas creating and recolouring return the label
// itself.
Result<models::RenameColorLabelResult> rename_color_label(int64_t label_id,
                                                          std::string_view new_name,
                                                          const persistence::Database& db,
                                                          EventSink& events);
Result<models::ColorLabel> recolor_color_label(int64_t label_id, std::string_view color_key,
                                               const persistence::Database& db, EventSink& events);
// Sends one event for the whole list and returns the labels that the store hands back.
Result<std::vector<models::ColorLabel>> reorder_color_labels(
    const std::vector<int64_t>& ordered_ids, const persistence::Database& db, EventSink& events);
Status delete_color_label(int64_t label_id, const persistence::Database& db, EventSink& events);

// One call covers the whole list of files with a single event, so pass many files together instead
// of calling once per file.
Status set_file_color_label(const std::vector<int64_t>& file_ids, int64_t label_id,
                            const persistence::Database& db, EventSink& events);
Status clear_file_color_label(const std::vector<int64_t>& file_ids, const persistence::Database& db,
                              EventSink& events);
Result<models::FileColorLabelMap> get_file_color_labels(const std::vector<int64_t>& file_ids,
                                                        const persistence::Database& db);
Result<int64_t> get_color_label_file_count(int64_t label_id, const persistence::Database& db);
// Gets labels and counts in a single reader call, where get_color_label_file_count would need one
// call per label.
Result<std::vector<models::ColorLabelWithCount>> get_color_labels_with_counts(
    const persistence::Database& db);

}  // namespace kendrivel::commands
