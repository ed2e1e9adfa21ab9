/*
 * Renders a destination as text for logs and reads one from JSON. Reading settles the "type" tag
 * first, then hands the same object to a record reader for that variant's keys, and builds the
 * Destination only when that reader succeeds. A new variant needs a branch in both functions and
 * an entry in kVariants.
 */
#include "models/destination.h"

#include "util/local_path.h"
#include "util/expected_macros.h"

namespace kendrivel::models {

namespace {

// Passed along with the error for an unknown tag, so it has to list the same names as the branches
// of read().
constexpr std::array<std::string_view, 3> kVariants{"local", "cloud", "network"};

// Dumping the text as a JSON string adds the quotes and escapes inner ones: a"b becomes "a\"b".
std::string quoted(const std::string& text) { return Json(text).dump(); }

}  // namespace

std::string describe(const Destination& destination) {
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    // Doubled braces are fmt's escape for literal ones, so path /a gives Local { path: "/a" }.
    return fmt::format("Local {{ path: {} }}", quoted(local->path));
  }
  if (const auto* cloud = std::get_if<Destination::Cloud>(&destination.value)) {
    return fmt::format("Cloud {{ account_id: {}, folder_id: {}, folder_path: {}, provider: {} }}",
                       quoted(cloud->account_id), quoted(cloud->folder_id),
                       quoted(cloud->folder_path), cloud_provider_text(cloud->provider));
  }
  // Network is the alternative left after the two tests above; with a fourth one, std::get would
  // throw here.
  const auto& network = std::get<Destination::Network>(destination.value);
  return fmt::format("Network {{ source_id: {}, folder_path: {} }}", network.source_id,
                     quoted(network.folder_path));
}

}  // namespace kendrivel::models

namespace kendrivel {

Result<models::Destination> JsonReader<models::Destination>::read(const Json& value) {
  using models::Destination;
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, "internally tagged enum Destination"));
  }
  auto tag = value.find("type");
  if (tag == value.end()) return std::unexpected(missing_field("type"));
  if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
  // A reference into `value`, not a copy; it holds because `value` is not changed during the read.
  const auto& name = tag->get_ref<const std::string&>();
  if (name == "local") {
    // Read as a LocalPath instead of a plain string, so that type's own reader decides what is
    // accepted.
    LocalPath path;
    RecordReader reader("struct variant Destination::Local");
    reader.required("path", path);
    RETURN_IF_ERROR(reader.read(value));
    return Destination{Destination::Local{std::move(path.value)}};
  }
  if (name == "cloud") {
    Destination::Cloud cloud;
    RecordReader reader("struct variant Destination::Cloud");
    // The provider is required, so the struct's OneDrive default does not stand in for a missing
    // key.
    reader.required("accountId", cloud.account_id)
        .required("folderId", cloud.folder_id)
        .required("folderPath", cloud.folder_path)
        .required("provider", cloud.provider);
    RETURN_IF_ERROR(reader.read(value));
    return Destination{cloud};
  }
  if (name == "network") {
    Destination::Network network;
    RecordReader reader("struct variant Destination::Network");
    reader.required("sourceId", network.source_id).required("folderPath", network.folder_path);
    RETURN_IF_ERROR(reader.read(value));
    return Destination{network};
  }
  return std::unexpected(unknown_variant(name, models::kVariants));
}

}  // namespace kendrivel
