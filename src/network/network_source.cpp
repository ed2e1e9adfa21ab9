#include "network/network_source.h"

#include <utility>

#include "cloud/credentials.h"
#include "persistence/sources.h"

namespace kendrivel::network {

Result<ResolvedNetworkSource> resolve_network_source(const persistence::Database& db,
                                                     const ConnectorRegistry& registry,
                                                     int64_t source_id) {
  auto source = persistence::get_source(db, source_id);
  if (!source) return std::unexpected(source.error());
  if (!*source) return fail(ErrorCode::kNotFound, "Source not found");
  const models::NetworkDetails* details = (*source)->network();
  if (details == nullptr) return fail(ErrorCode::kInvalidArgument, "Not a network source");
  auto connector = registry.get(details->protocol);
  if (!connector) return std::unexpected(connector.error().to_error());
  ResolvedNetworkSource resolved{
      .settings = {.source_id = source_id, .config = details->connector_config, .secrets = {}},
      .connector = std::move(*connector),
      .source_id = source_id,
      .capabilities = {}};
  resolved.capabilities = resolved.connector->descriptor().capabilities;
  if (details->credential_key) {
    auto secrets = cloud::read_secrets(*details->credential_key);
    if (!secrets) {
      return std::unexpected(
          NetworkError(NetworkErrorKind::kAuthenticationFailed, secrets.error().display_text())
              .to_error());
    }
    resolved.settings.secrets = std::move(*secrets);
  }
  return resolved;
}

}  // namespace kendrivel::network
