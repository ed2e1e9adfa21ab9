/*
 * Leads from a source id to a connector that can be called. resolve_network_source loads the row,
 * finds the connector for its protocol and lets network_source_settings add the secrets;
 * download_to_temp then works on that result.
 */
#include "network/network_source.h"

#include <utility>

#include "credentials/credential_store.h"
#include "network/retry.h"
#include "persistence/sources.h"
#include "platform/private_temp.h"
#include "util/expected_macros.h"

namespace kendrivel::network {

Result<ConnectorSettings> network_source_settings(const models::Source& source) {
  const models::NetworkDetails* network = source.network();
  if (network == nullptr) return network_fail(NetworkErrorKind::kOther, kNotNetworkSource);
  Json secrets = nullptr;
  if (network->credential_key) {
    // A failed read is reported as an authentication failure whatever its cause, so the caller is
    // offered the sign-in remedy.
    auto read = credentials::read_secrets(*network->credential_key);
    if (!read)
      return network_fail(NetworkErrorKind::kAuthenticationFailed, read.error().message());
    secrets = std::move(*read);
  }
  // The cancellation stays absent; a caller that wants its requests to be cancellable sets it on
  // the returned settings.
  return ConnectorSettings{source.id, network->connector_config, std::move(secrets)};
}

Result<ResolvedNetworkSource> resolve_network_source(const persistence::Database& db,
                                                     const ConnectorRegistry& registry,
                                                     int64_t source_id) {
  ASSIGN_OR_RETURN(auto row, persistence::get_source(db, source_id));
  if (!row) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
  const models::NetworkDetails* network = row->network();
  if (network == nullptr) return fail(ErrorCode::kInvalidArgument, kNotNetworkSource);
  ASSIGN_OR_RETURN(auto connector, registry.get(network->protocol));
  // Comes after the protocol lookup, so an unknown protocol fails before the credential store is
  // read.
  ASSIGN_OR_RETURN(auto settings, network_source_settings(*row));
  // Read before the connector is moved into the result below, since the pointer is empty
  // afterwards.
  ConnectorCapabilities capabilities = connector->descriptor().capabilities;
  return ResolvedNetworkSource{std::move(settings), std::move(connector), source_id,
                               capabilities};
}

Result<std::filesystem::path> download_to_temp(const ResolvedNetworkSource& source,
                                               std::string_view remote_path) {
  ASSIGN_OR_RETURN(auto folder, platform::private_temp_dir());
  // Only the download is repeated; the folder is looked up once, and each attempt writes a new
  // file in it.
  ASSIGN_OR_RETURN(std::filesystem::path copy, with_retry(retry_label::kDownload, [&] {
                     return source.connector->download(source.settings, remote_path, folder);
                   }));
  return copy;
}

Result<bool> source_type_of(const persistence::Database& db, int64_t source_id) {
  return persistence::is_network_source(db, source_id);
}

}  // namespace kendrivel::network
