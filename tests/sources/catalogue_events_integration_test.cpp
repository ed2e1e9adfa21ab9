/*
 * Checks the names and exact JSON of two catalogue notifications, emitted against a real catalogue
 * and read back from a recording sink.
 */
#include "indexer/source_counts.h"

#include <gtest/gtest.h>

#include "models/event_payloads.h"
#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

using testing::TestCatalogue;

TEST(CatalogueEvents, SourceCountAndColourLabelPayloads) {
  TestCatalogue catalogue;
  catalogue.exec(
      "INSERT INTO sources (id, type, name, path, file_count, created_at) "
      "VALUES (7, 'local', 'Seven', '/7', 1250, 0)");
  RecordingEventSink events;
  indexer::emit_source_count(events, catalogue.db(), 7);
  indexer::emit_source_count(events, catalogue.db(), 8);  // no such source: nothing is sent
  events.emit("color-labels-changed",
              models::ColorLabelChange{models::ColorLabelChangeType::kAssignment});

  const auto recorded = events.events();
  // Three emits but two records: the call for source 8 leaves no gap, so index 1 is the label
  // change.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].name, "source-counts-changed");
  // Dumped text is compared, so key order counts too.
  EXPECT_EQ(recorded[0].payload.dump(), R"({"sourceId":7,"fileCount":1250})");
  EXPECT_EQ(recorded[1].name, "color-labels-changed");
  EXPECT_EQ(recorded[1].payload.dump(), R"({"changeType":"assignment"})");
}

}  // namespace
}  // namespace kendrivel::sources
