#include "support/catalogue.h"

#include <stdexcept>

#include "persistence/paths.h"

namespace kendrivel::testing {

TestCatalogue::TestCatalogue() {
  auto db = persistence::Database::open(dir_.path() / persistence::kDatabaseFileName);
  if (!db) throw std::runtime_error(db.error().message());
  db_.emplace(std::move(*db));
}

int64_t TestCatalogue::add_local_source(std::string_view name, std::string_view path) const {
  exec("INSERT INTO sources (type, name, path, created_at) VALUES ('local', ?1, ?2, 0)", name,
       path);
  return *scalar("SELECT max(id) FROM sources");
}

int64_t TestCatalogue::add_remote_source(std::string_view type, std::string_view name,
                                         std::string_view account_id) const {
  exec(
      "INSERT INTO sources (type, name, path, provider, account_id, created_at) "
      "VALUES (?1, ?2, '/', ?3, ?4, 0)",
      type, name, type == "cloud" ? "onedrive" : "webdav", account_id);
  return *scalar("SELECT max(id) FROM sources");
}

int64_t TestCatalogue::add_file(int64_t source_id, std::string_view path,
                                std::optional<int64_t> archive_id,
                                std::optional<std::string> remote_id) const {
  const size_t slash = path.rfind('/');
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  exec(
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, archive_id, "
      "remote_id, parent_path) VALUES (?1, ?2, ?3, ?4, 10, 100, ?5, ?6, ?7)",
      source_id, name, persistence::extension_of(name), path, archive_id, remote_id,
      persistence::parent_path_of(path));
  return *scalar("SELECT max(id) FROM files");
}

}  // namespace kendrivel::testing
