// One place files live, as the file operation engine sees it: the local disk below a source's
// folder, a OneDrive or Dropbox account, a WebDAV share or an S3 bucket prefix. Every store
// answers the same calls with the same failure codes (kNotFound for a missing entry or parent,
// kAlreadyExists for a name that is taken), and declares what it can do beyond them as data,
// so that no code above this layer asks which kind of store it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "util/content_hash.h"
#include "util/result.h"

namespace kendrivel::store {

// An entry of a store: its path from the store's root ("/"-separated with a leading "/", the
// root itself ""), and the identifier the service keeps for it where it keeps one (OneDrive's
// item id). A store that addresses entries by id prefers the id and finds one by path when it
// is absent.
struct ItemRef {
  std::string path;
  std::optional<std::string> id{};
};

struct Entry {
  std::string path;
  std::string name;
  std::optional<std::string> id{};
  std::optional<uint64_t> size{};     // absent for folders and where the service gives none
  std::optional<int64_t> modified{};  // whole Unix seconds
  bool is_folder = false;
  // The content hashes the service gave for a file, of the kinds the store declares.
  std::vector<ContentHash> hashes{};

  ItemRef ref() const { return {path, id}; }
};

// What a store does beyond the calls every store answers.
struct Capabilities {
  bool server_side_copy = false;  // copy() inside the store without the content passing here
  bool server_side_move = false;  // move() inside the store
  bool atomic_rename = false;     // a rename or move is one step: the old name and the new are
                                  // never both present, nor both absent
  bool change_feed = false;       // the service reports changes since a cursor
  bool web_link = false;          // its entries have an address a browser opens
  bool trash = false;             // a removal can be undone at the service
  // A folder is there while anything is below it, and an upload or new folder makes the folders
  // of its path (S3's prefixes): no parent is ever missing, and a listing of a path that holds
  // nothing is empty.
  bool implicit_folders = false;
  // Two names that differ only in letter case name one entry: a folder sent here must not hold
  // both, or the second would land on the first.
  bool case_insensitive_names = false;
  // The service leaves system files (is_system_file_name) alone: they are never sent to it.
  bool leaves_out_system_files = false;
  // The characters the service refuses in a name, besides "/" and the NUL byte.
  std::string_view refused_name_characters{};
  // The hashes of a file's content that the service keeps and gives with the file, most
  // trusted first; a file may come without them (the service may not have one yet).
  std::span<const HashKind> content_hashes{};
};

// A file's content brought here by Store::download.
struct Download {
  std::filesystem::path path;
  std::vector<ContentHash> hashes{};  // in the order they were asked for
};

// Whether the store takes the name for an entry: not empty, not "." or "..", and free of "/",
// NUL and the characters the store refuses. A name it does not take is kInvalidArgument, before
// any call reaches the service.
Status check_name(const Capabilities& capabilities, std::string_view name);

// Names of system metadata and office lock files ("desktop.ini", "Thumbs.db", "~$report.docx"),
// letter case aside.
bool is_system_file_name(std::string_view name);

// Which way a file crossed when what arrived is compared with what was sent: brought here from
// a store, or put into one.
enum class Arrival { kDownload, kUpload };

// The one failure of a file that arrived other than it was sent: kDataLoss, "Download
// verification failed: <what> mismatch (<the source's> != <received>)" or "Upload verification
// failed: <what> mismatch (<the store's> != <sent>)", `what` being "size" or a hash's name.
Error arrival_mismatch(Arrival arrival, std::string_view what, std::string_view expected,
                       std::string_view arrived);
// The size comparison of that check; a size the store did not give passes.
Status check_arrived_size(Arrival arrival, uint64_t expected, std::optional<uint64_t> arrived);

// Whether an upload or copy may replace an entry of the name at its destination.
enum class Replace { kNo, kYes };

// Whether an upload first asks the store that its folder is there. A caller that made the folder,
// listed it or saw a file arrive in it says kKnown, so that a batch into one folder asks once.
enum class FolderCheck { kAsk, kKnown };

class Store {
 public:
  virtual ~Store() = default;

  virtual Capabilities capabilities() const = 0;

  // The entry at the reference, nullopt when nothing is there. A reference with the id of an item
  // the service keeps ids for may find that item where it went since: a reference of the path alone
  // asks what stands at the path.
  virtual Result<std::optional<Entry>> stat(const ItemRef& item) const = 0;

  // Every entry directly inside the folder, the service's pages gathered in order. A missing
  // folder is kNotFound (except with implicit folders).
  virtual Result<std::vector<Entry>> list(const ItemRef& folder) const = 0;

  // The whole content of a file in a new file of this user only in Kendrivel's private
  // temporary folder, under a name no other download uses that keeps the file's extension. The
  // caller owns the copy; a failure leaves none. The hashes of `hashes` (of any kind, declared
  // or not) are computed over the content as it is written, of what the copy holds: a download
  // repeated after a broken attempt is hashed from its start again.
  virtual Result<Download> download(const ItemRef& file,
                                    std::span<const HashKind> hashes = {}) const = 0;

  // The local file as `name` inside `folder`. The content goes under a temporary name or into an
  // upload session first and takes the name only once complete, so that a failed upload never
  // leaves a partial file, nor a damaged one in place of what was there. Under Replace::kNo an
  // existing entry of the name stays and the upload fails with kAlreadyExists. A missing folder
  // is kNotFound (except with implicit folders); under FolderCheck::kKnown the folder is not
  // asked for first, and a folder gone meanwhile fails as the service reports it. The entry
  // answered is checked to hold the local file's size (under the temporary name first where there
  // is one), and carries the service's content hashes where it gave them; content stored short
  // never stands under the name: it is removed and the upload fails with kDataLoss.
  virtual Result<Entry> upload(const std::filesystem::path& local_file, const ItemRef& folder,
                               std::string_view name, Replace replace,
                               FolderCheck folder_check = FolderCheck::kAsk) const = 0;

  // A new folder `name` inside `parent`; a name that is taken is kAlreadyExists, a missing parent
  // kNotFound.
  virtual Result<Entry> create_folder(const ItemRef& parent, std::string_view name) const = 0;

  // A file, or a folder with everything in it. A missing entry is kNotFound.
  virtual Status remove(const ItemRef& item) const = 0;

  // The entry takes the new name in its folder; an entry of that name is never replaced
  // (kAlreadyExists).
  virtual Result<Entry> rename(const ItemRef& item, std::string_view new_name) const = 0;

  // Server-side copy and move into a folder of the same store, under `name`, never replacing;
  // kUnsupported where the capabilities do not declare them.
  virtual Result<Entry> copy(const ItemRef& item, const ItemRef& folder,
                             std::string_view name) const;
  virtual Result<Entry> move(const ItemRef& item, const ItemRef& folder,
                             std::string_view name) const;

  // The file on this machine's disk, for a store that keeps its files here: a transfer from it
  // reads the file in place instead of downloading a copy.
  virtual std::optional<std::filesystem::path> local_file(const ItemRef& item) const;
};

// A download made by `fetch` through the one HTTP client, whose tap (none when no hash is
// asked for) computes `hashes` over the body as it is written to the copy.
Result<Download> download_hashed(
    std::span<const HashKind> hashes,
    const std::function<Result<std::filesystem::path>(net::BodyTap*)>& fetch);

// The path of `name` inside the folder at `folder_path` ("" is the root).
std::string child_path(std::string_view folder_path, std::string_view name);
// The folder part of a path ("/a/b.txt" gives "/a", "/b.txt" gives "") and its last component.
std::string parent_path(std::string_view path);
std::string_view base_name(std::string_view path);

}  // namespace kendrivel::store
