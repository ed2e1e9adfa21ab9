#include "persistence/color_labels.h"

#include <array>

#include "util/clock.h"

namespace kendrivel::persistence {

DbStatus seed_default_color_labels(Connection& conn) {
  auto seeded = conn.query_optional("SELECT value FROM settings WHERE key = 'color_labels_seeded'",
                                    text_column);
  if (!seeded) return std::unexpected(seeded.error());
  if (*seeded) return {};

  struct Label {
    const char* name;
    const char* color_key;
  };
  static constexpr std::array<Label, 5> kDefaults = {{{"Urgent", "red"},
                                                      {"In progress", "amber"},
                                                      {"Waiting", "blue"},
                                                      {"Done", "green"},
                                                      {"Archive", "gray"}}};
  return in_transaction(conn, [&]() -> DbStatus {
    auto insert = conn.prepare(
        "INSERT INTO color_labels (name, color_key, sort_order, created_at) VALUES (?1, ?2, ?3, "
        "?4)");
    if (!insert) return std::unexpected(insert.error());
    const int64_t now = unix_now();
    for (size_t i = 0; i < kDefaults.size(); ++i) {
      auto bound =
          insert->bind_all(kDefaults[i].name, kDefaults[i].color_key, static_cast<int64_t>(i), now);
      if (!bound) return bound;
      if (auto ran = insert->run(); !ran) return ran;
    }
    auto flag = conn.execute(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('color_labels_seeded', 'true')");
    if (!flag) return std::unexpected(flag.error());
    return {};
  });
}

}  // namespace kendrivel::persistence
