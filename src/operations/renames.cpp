/*
 * Renames files and folders and creates folders. Each public function takes the lock before it
 * reads or changes anything and holds it until it returns. The single renames and the create
 * commands change the store first and the catalogue after it; the create commands share
 * make_folder() and record_folder() for these two steps. The batch functions add only the lock to
 * work done elsewhere. Refusals such as a taken name come back as variants of the reply, while a
 * failed catalogue write after a single rename is returned as an error.
 */
#include "operations/renames.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "operations/local_files.h"
#include "operations/path_text.h"
#include "operations/source_roots.h"
#include "operations/store_edits.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/row_writers.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"
#include "store/registry.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

using models::RenameResult;

// A failed catalogue write as "Failed to update database: <cause>".
Status db_update_error(Status written) {
  if (!written) return std::unexpected(written.error().context("Failed to update database"));
  return {};
}

// A folder as the command names it: a local folder by its path on disk ("\" or "/"), any other
// by its catalogue path; without trailing separators.
std::string folder_text(std::string_view folder_path) {
  // The loop below stops at one character, so "/a/b//" becomes "/a/b" while the root "/" stays as
  // it is.
  std::string path = to_forward_slashes(folder_path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A new folder `name` in the parent, in the parent's store, with the texts of the new-folder
// commands ("Parent folder not found: <parent>", "'<name>' already exists", the name check's).
Result<store::Entry> make_folder(const store::Store& store, store::ItemRef parent,
                                 std::string_view shown_parent, std::string_view name) {
  // The root is passed on as an empty path, which also skips the look-up below: a root is not
  // checked for existence.
  if (parent.path == "/") parent.path.clear();
  // Where folders are only the prefixes of what lies below them, every parent is there.
  if (!parent.path.empty() && !store.capabilities().implicit_folders) {
    ASSIGN_OR_RETURN(const auto found, store.stat(parent));
    // Messages name the parent as the caller wrote it, not in its normalised form.
    if (!found) return fail(ErrorCode::kNotFound, "Parent folder not found: {}", shown_parent);
    if (!found->is_folder) {
      return fail(ErrorCode::kFailedPrecondition, "Parent path is not a folder: {}", shown_parent);
    }
  }
  // The characters refused are the store's own: a local disk, a WebDAV server or a bucket takes
  // "New? #Folder", a cloud service does not.
  RETURN_IF_ERROR(validate_name_for(name, store.capabilities().refused_name_characters));
  // No look-up asks beforehand whether the name is taken. The store's answer to the create
  // decides, and the switch turns its code into the command's text.
  auto made = store.create_folder(parent, name);
  if (made) return made;
  switch (made.error().code()) {
    case ErrorCode::kAlreadyExists:
      return fail(ErrorCode::kAlreadyExists, "'{}' already exists", name);
    // Still possible after the look-up above: the parent can vanish in between, and a store with
    // implicit folders was not asked at all.
    case ErrorCode::kNotFound:
      return fail(ErrorCode::kNotFound, "Parent folder not found: {}", shown_parent);
    default:
      return std::unexpected(made.error().context("Failed to create folder"));
  }
}

// The reply of a new-folder command to a failure: a taken name is already_exists.
template <typename Reply>
Reply created_reply(const Error& error) {
  // The code picks the variant, not the text, so an error must keep its kAlreadyExists on the way
  // here.
  if (error.code() == ErrorCode::kAlreadyExists) return {typename Reply::AlreadyExists{}};
  return {typename Reply::Error{error.message()}};
}

// The new folder's row; the folder stands whatever the catalogue answers, and the next index or
// synchronisation writes a row that failed here.
void record_folder(const persistence::Database& db, int64_t source_id, std::string_view path,
                   std::string_view name) {
  if (auto inserted = persistence::upsert_folder(db, source_id, path, name); !inserted) {
    spdlog::warn("new folder {}: its row was not written: {}", path, inserted.error().message());
  }
}

}  // namespace

Result<RenameResult> rename_file(int64_t file_id, const std::string& new_name,
                                 const persistence::Database& db,
                                 const store::StoreRegistry& stores, const LockManager& lock) {
  // Taken before the row is read, so that no other holder of the lock can change the file between
  // the look-up and the rename.
  auto permit = lock.acquire();
  ASSIGN_OR_RETURN(auto file, persistence::get_file_by_id(db, file_id), "File not found");
  if (file.archive_id) {
    return RenameResult{RenameResult::Error{"Cannot rename files inside archives"}};
  }
  if (auto valid = validate_file_name(new_name); !valid) {
    return RenameResult{RenameResult::Error{valid.error().message()}};
  }
  auto renamed = rename_stored_file(stores, file, new_name);
  if (!renamed && renamed.error().code() == ErrorCode::kAlreadyExists) {
    // A failed rename reports no path, so the one that is taken is worked out from the old path
    // and the new name.
    return RenameResult{RenameResult::Conflict{renamed_path(file.path, new_name)}};
  }
  if (!renamed) return RenameResult{RenameResult::Error{renamed.error().message()}};
  // The store has renamed the file by now, so a failed write leaves as an error instead of a
  // RenameResult. This must come before the reply, which moves the path out of renamed.
  RETURN_IF_ERROR(db_update_error(write_renamed_row(db, file, new_name, *renamed)));
  return RenameResult{RenameResult::Success{std::move(*renamed)}};
}

Result<RenameResult> rename_folder(const std::string& folder_path, const std::string& new_name,
                                   const std::optional<std::string>& cloud_folder_id,
                                   int64_t source_id, const persistence::Database& db,
                                   const store::StoreRegistry& stores, const LockManager& lock) {
  auto permit = lock.acquire();
  // Comes ahead of the name check, so a source's root reports SourceRoot even when the new name is
  // invalid as well.
  if (auto refusal = refuse_folder_root(db, source_id, folder_path, cloud_folder_id, "rename")) {
    return RenameResult{RenameResult::SourceRoot{std::move(*refusal)}};
  }
  if (auto valid = validate_file_name(new_name); !valid) {
    return RenameResult{RenameResult::Error{valid.error().message()}};
  }
  const std::string path = folder_text(folder_path);
  ASSIGN_OR_RETURN(const store::StoredFile folder,
                   stores.for_folder(source_id, path, cloud_folder_id));
  // Worked out from the normalised path and used alike for the conflict reply, the rows and the
  // success reply.
  const std::string new_path = renamed_path(path, new_name);
  // The look-up has three outcomes: an error, an empty result when nothing is there, and an entry,
  // which must also be a folder.
  auto found = folder.store->stat(folder.ref);
  if (!found) return RenameResult{RenameResult::Error{found.error().message()}};
  if (!*found) return RenameResult{RenameResult::Error{fmt::format("Folder not found: {}", path)}};
  if (!(*found)->is_folder) {
    return RenameResult{RenameResult::Error{fmt::format("Not a folder: {}", path)}};
  }
  if (auto renamed = folder.store->rename(folder.ref, new_name); !renamed) {
    if (renamed.error().code() == ErrorCode::kAlreadyExists) {
      return RenameResult{RenameResult::Conflict{new_path}};
    }
    return RenameResult{RenameResult::Error{
        fmt::format("Failed to rename folder: {}", renamed.error().message())}};
  }
  // Reached only once the store has renamed the folder, so a refused rename leaves the rows as
  // they were.
  RETURN_IF_ERROR(db_update_error(
      persistence::rename_local_folder_rows(db, path, new_path, source_id, new_name)));
  return RenameResult{RenameResult::Success{new_path}};
}

models::CreateFolderResult create_folder(const std::string& parent_path,
                                         const std::string& folder_name,
                                         const persistence::Database& db, const LockManager& lock) {
  auto permit = lock.acquire();
  // Lives for this call only; creating a local folder needs nothing from it but the disk store.
  const store::StoreRegistry stores(db, nullptr);
  auto made = make_folder(*stores.disk(), {folder_text(parent_path)}, parent_path, folder_name);
  if (!made) return created_reply<models::CreateFolderResult>(made.error());
  const std::string& path = made->path;
  spdlog::info("create_folder: created folder at {}", path);
  auto source = persistence::resolve_local_path(db, path, persistence::PathMatchMode::kWithin);
  // A folder outside the known sources is still created and reported as a success; it just gets no
  // row.
  if (!source) {
    spdlog::warn("create_folder: no matching source found for path {}", path);
  } else {
    record_folder(db, source->id, path, folder_name);
  }
  return {models::CreateFolderResult::Success{path}};
}

Result<models::CreateCloudFolderResult> create_cloud_folder(
    int64_t source_id, const std::string& parent_folder_id, const std::string& parent_path,
    const std::string& folder_name, EventSink& events, const persistence::Database& db,
    const LockManager& lock) {
  using R = models::CreateCloudFolderResult;
  auto permit = lock.acquire();
  ASSIGN_OR_RETURN(auto cloud, persistence::get_cloud_source_info(db, source_id),
                   "Failed to get cloud source info");
  if (!cloud) return fail(ErrorCode::kNotFound, "Cloud source not found");
  const store::StoreRegistry stores(db, nullptr);
  // The interface names the parent by the service's reference and by its path; "", "/" and
  // "root" are the account's root.
  const std::string path = folder_text(parent_path);
  const bool root =
      path.empty() || path == "/" || parent_folder_id == "/" || parent_folder_id == "root";
  // The parent "/Docs/" with the id "x7" becomes the path "/Docs" with that id. The parent "/"
  // becomes an empty path without an id, whatever id was given.
  store::ItemRef parent{root ? "" : path};
  if (!root && !parent_folder_id.empty()) parent.id = parent_folder_id;
  auto made = make_folder(*stores.for_account(cloud->provider, cloud->account_id), parent,
                          parent_path, folder_name);
  if (!made) return created_reply<R>(made.error());
  record_folder(db, source_id, made->path, folder_name);
  const int64_t source[] = {source_id};
  // Sent after the row has been written, so that whoever reads the catalogue on this event can
  // find the new folder.
  announce_cloud_accounts(events, db, source);
  // A store may report no id for the folder; the reply then carries an empty one.
  return R{R::Success{made->id.value_or(""), made->path}};
}

models::CreateFolderResult create_network_folder(int64_t source_id, std::string_view parent_path,
                                                 std::string_view folder_name,
                                                 const persistence::Database& db,
                                                 const store::StoreRegistry& stores,
                                                 const LockManager& lock) {
  auto permit = lock.acquire();
  // The early returns, those of the macros included, end only this lambda. Their errors thus still
  // pass through created_reply(), as the function itself returns a plain reply and not a Result.
  auto made = [&]() -> Result<store::Entry> {
    // The command is the network sources' own: any other source is refused before its store.
    ASSIGN_OR_RETURN(const auto source, persistence::get_source(db, source_id));
    if (!source) return fail(ErrorCode::kNotFound, "Source not found");
    if (!source->network()) return fail("Not a network source");
    ASSIGN_OR_RETURN(const store::StoredFile parent,
                     stores.for_folder(source_id, folder_text(parent_path), std::nullopt));
    return make_folder(*parent.store, parent.ref, parent_path, folder_name);
  }();
  if (!made) return created_reply<models::CreateFolderResult>(made.error());
  record_folder(db, source_id, made->path, folder_name);
  return {models::CreateFolderResult::Success{made->path}};
}

models::BatchRenameResult rename_batch(const std::vector<RenameInstruction>& renames,
                                       EventSink& events, const persistence::Database& db,
                                       const store::StoreRegistry& stores,
                                       const LockManager& lock) {
  // Held for the whole batch, so no other holder of the lock gets in between two of its renames.
  auto permit = lock.acquire();
  return apply_renames(events, db, stores, renames);
}

Result<models::BatchRenameResult> undo_rename_batch(const std::string& undo_id, EventSink& events,
                                                    const persistence::Database& db,
                                                    const store::StoreRegistry& stores,
                                                    const LockManager& lock) {
  auto permit = lock.acquire();
  return undo_batch_rename(events, db, stores, undo_id);
}

}  // namespace kendrivel::operations
