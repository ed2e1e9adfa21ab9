#include "runtime/startup.h"

#include <spdlog/spdlog.h>

#include "cloud/accounts.h"
#include "mcp/endpoint_file.h"
#include "net/curl_http_client.h"
#include "network/s3_connector.h"
#include "network/webdav_connector.h"
#include "persistence/deferred.h"
#include "persistence/listing_indexes.h"
#include "persistence/pending_uploads.h"
#include "persistence/settings.h"
#include "persistence/sources.h"
#include "platform/app_dirs.h"
#include "platform/private_temp.h"
#include "preview/temp_files.h"
#include "runtime/identity_key.h"
#include "runtime/periodic_maintenance.h"
#include "search/recoll_backend.h"
#include "sources/catalogue_events.h"
#include "sources/interrupted_operations.h"
#include "sources/local_sources.h"
#include "sources/network_sync.h"
#include "sources/refresh.h"
#include "sources/source_removal.h"
#include "util/expected_macros.h"
#include "util/tray_tooltip.h"

namespace kendrivel::runtime {
namespace {

constexpr uint64_t kFallbackSyncIntervalSeconds = 600;

// Step 1. The instance lock comes first, so a second process on the same data folder stops
// before it touches the catalogue.
Result<std::pair<platform::InstanceLock, persistence::Database>> open_catalogue() {
  ASSIGN_OR_RETURN(auto dir, persistence::catalogue_data_dir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("Failed to create data folder {}: {}", dir.string(), ec.message());
  ASSIGN_OR_RETURN(auto instance, platform::InstanceLock::acquire(dir));
  ASSIGN_OR_RETURN(auto db, persistence::open_database());
  return std::pair{std::move(instance), std::move(db)};
}

// The stored global hotkey; the default when none is stored or it cannot be read.
models::GlobalHotkeyDef read_startup_hotkey(const persistence::Database& db) {
  auto hotkey = persistence::read_global_hotkey(db);
  if (hotkey) return *hotkey;
  spdlog::warn("setup: stored global hotkey unreadable ({}); using the default",
               hotkey.error().message());
  return models::default_global_hotkey();
}

// The pair of shared HTTP clients a connector sends with: one verifies server certificates, the
// other serves the sources whose user trusts a self-signed server.
network::ConnectorClients connector_clients() {
  const std::string user_agent = "Kendrivel/" KENDRIVEL_VERSION;
  return {std::make_shared<net::CurlHttpClient>(net::ClientOptions{.user_agent = user_agent}),
          std::make_shared<net::CurlHttpClient>(
              net::ClientOptions{.user_agent = user_agent, .accept_untrusted_certificates = true})};
}

// Step 6: WebDAV first, then S3, each with a client pair of its own.
void register_network_connectors(network::ConnectorRegistry& connectors,
                                 const persistence::Database& db) {
  connectors.register_connector(std::make_shared<network::WebDavConnector>(
      connector_clients(), db, std::make_shared<SecretStoreIdentityKey>()));
  connectors.register_connector(std::make_shared<network::S3Connector>(connector_clients()));
  spdlog::info("setup: network connectors registered (webdav, s3)");
}

}  // namespace

Result<Startup> setup(const SetupInputs& inputs) {
  EventSink& events = *inputs.events;

  ASSIGN_OR_RETURN(auto opened, open_catalogue());
  auto& [instance, db] = opened;
  spdlog::info("setup: catalogue open at {}", db.path().string());

  // Before anything of this process writes there: what the temporary folder holds when no other
  // Kendrivel uses it is what ended ones left (a crash, a power cut).
  if (auto claimed = platform::claim_private_temp(); !claimed) {
    spdlog::error("setup: temporary folder not claimed: {}", claimed.error().message());
  } else if (*claimed) {
    spdlog::info("setup: copies left in the temporary folder by ended processes removed");
  }

  // No sync runs yet, so a source still "syncing" was cut off by the last end of the process;
  // with or without a scheduler it would otherwise stay so and refuse every later sync.
  if (auto reset = persistence::reset_sync_statuses(db); !reset) {
    spdlog::error("setup: stale sync statuses not reset: {}", reset.error().message());
  } else if (*reset > 0) {
    spdlog::warn("setup: {} source(s) left syncing by the last run set idle, to resume from their "
                 "checkpoints",
                 *reset);
  }

  if (auto loaded = cloud::load_saved_app_ids(db); !loaded) {
    spdlog::error("setup: saved cloud app ids not read: {}", loaded.error().message());
  }

  if (inputs.e2e_mode) {
    if (auto seeded = persistence::mark_first_run_completed(db); !seeded) {
      spdlog::info("setup: first run not seeded: {}", seeded.error().message());
    } else {
      spdlog::info("setup: end-to-end mode: first run marked completed");
    }
  }

  auto tasks = std::make_shared<TaskRunner>();
  // Deferred migrations run beside the interface; nothing waits for them.
  tasks->post([db, hub = inputs.events, &runner = *tasks] {
    sources::CatalogueEvents progress(*hub, runner);
    persistence::run_deferred_migrations(db, progress);
    // The catalogue's own search and order indexes follow, without a banner: reads take the
    // plain plans until they exist.
    if (auto built = persistence::build_listing_indexes(db); !built) {
      spdlog::error("setup: listing indexes not built: {}", built.error().message());
    } else if (auto compacted = persistence::compact_name_search(db); !compacted) {
      spdlog::error("setup: name search not compacted: {}", compacted.error().message());
    }
  });
  spdlog::info("setup: deferred migrations started");
  auto indexing = std::make_shared<sources::LocalIndexing>(events);
  spdlog::info("setup: file watcher and indexing task manager created");
  operations::LockManager lock;
  spdlog::info("setup: file-operation lock created");
  // Before the watchers and the first command, so that nothing reads the rows of a folder an
  // interrupted operation left behind.
  spdlog::info("setup: {} folder(s) of interrupted file operations read again",
               sources::reconcile_interrupted_operations(db, events));
  const size_t resumed = sources::resume_interrupted_removals(db, *tasks, inputs.events);
  spdlog::info("setup: {} interrupted source removal(s) resumed", resumed);
  ASSIGN_OR_RETURN(auto catalogue_dir, persistence::catalogue_data_dir());
  search::SearchOrchestrator search(
      std::make_shared<search::RecollBackend>(catalogue_dir / "content-index"));
  spdlog::info("setup: search orchestrator created over the Recoll content index");
  const sources::SourceContext sources_context{db, inputs.events, search, *indexing, *tasks};
  // Watching walks every folder of every local source (10,000 inotify watches for a million
  // files take more than a second), so it runs beside the start; nothing waits for it.
  tasks->post([sources_context, indexing] {
    sources::watch_local_sources(sources_context);
    spdlog::info("setup: local sources watched");
  });
  spdlog::info("setup: watching local sources in the background");
  // Sources the content index does not hold yet get their first content index in the
  // background; the others are only named to the orchestrator.
  spdlog::info("setup: {} local source(s) registered with search",
               sources::register_local_sources_for_search(sources_context));
  // A source whose changes the kernel dropped is read again, by the catalogue and the index.
  indexing->set_rescan_handler([sources_context](int64_t source_id) {
    (void)sources::refresh_source(sources_context, source_id);
    sources_context.search.paths_changed(std::to_string(source_id), {}, true);
  });
  indexing->set_change_listener([search](int64_t source_id, const std::vector<std::string>& paths) {
    search.paths_changed(std::to_string(source_id), paths, false);
  });
  cloud::SyncCancellationRegistry sync_cancellation;
  spdlog::info("setup: sync cancellation registry created");

  auto minutes = persistence::read_sync_interval_minutes(db);
  const uint64_t interval_seconds =
      minutes ? uint64_t{*minutes} * 60 : kFallbackSyncIntervalSeconds;
  auto [interval_tx, interval_rx] = cloud::SyncIntervalSender::channel(interval_seconds);
  spdlog::info("setup: sync interval {} s", interval_seconds);
  auto remote_sync = std::make_shared<sources::RemoteSyncRunners>();
  remote_sync->register_kind(models::SourceKind::kCloud,
                             sources::cloud_sync_kind(db, inputs.events));
  network::ConnectorRegistry connectors;
  register_network_connectors(connectors, db);
  remote_sync->register_kind(models::SourceKind::kNetwork,
                             sources::network_sync_kind(connectors, db, inputs.events));
  // The uploads pending now are those the last process did not finish; the servers are asked to
  // remove them beside the start, so an unreachable one holds nothing up.
  auto pending_uploads = persistence::read_pending_uploads(db);
  if (!pending_uploads) {
    spdlog::error("setup: pending uploads not read: {}", pending_uploads.error().message());
  }
  tasks->post([db, connectors,
               pending = pending_uploads.value_or(std::vector<persistence::PendingUpload>{})] {
    spdlog::info("setup: {} of {} interrupted upload(s) removed from their servers",
                 sources::remove_transfer_leftovers(db, connectors, pending), pending.size());
  });
  std::shared_ptr<sources::SyncScheduler> scheduler;
  if (inputs.e2e_mode && !inputs.e2e_sync_minute) {
    spdlog::info("setup: end-to-end mode: no sync scheduler");
  } else {
    const std::chrono::seconds minute = inputs.e2e_sync_minute.value_or(std::chrono::minutes(1));
    scheduler = std::make_shared<sources::SyncScheduler>(
        sources::RemoteSyncContext{db, inputs.events, *tasks, sync_cancellation, remote_sync},
        std::move(interval_rx), minute);
    scheduler->start();
    spdlog::info("setup: sync scheduler started, every {} s",
                 interval_seconds * static_cast<uint64_t>(minute.count()) / 60);
  }
  // Once at start, beside everything else: what an earlier version left where nothing serves it.
  tasks->post([] {
    if (auto removed = preview::remove_old_preview_folder(); !removed) {
      spdlog::warn("setup: {}", removed.error().message());
    }
  });
  auto maintenance = run_periodic_db_maintenance(*tasks, db);
  spdlog::info("setup: periodic catalogue maintenance started");

  models::GlobalHotkeyDef hotkey = read_startup_hotkey(db);
  spdlog::info("setup: stored global hotkey {}", models::parse_hotkey_modifiers(hotkey));
  auto mcp_server = std::make_shared<mcp::McpServerState>();
  spdlog::info("setup: MCP server state created");

  ASSIGN_OR_RETURN(auto data_dir, platform::app_data_dir());
  auto mcp_enabled = persistence::read_mcp_server_enabled(db);
  if (mcp_enabled && *mcp_enabled) {
    // Binding and writing the endpoint file take a moment only; a failure does not stop start-up.
    if (auto started = mcp_server->start({db, search, connectors, KENDRIVEL_VERSION}, data_dir);
        !started) {
      spdlog::error("Failed to auto-start MCP server: {}", started.error().message());
    }
  } else {
    mcp::remove_endpoint_file(mcp::endpoint_file_path(data_dir));
    spdlog::info("setup: stale MCP endpoint file cleared");
  }

  Startup startup{std::move(instance),
                  ManagedState{db, connectors, std::move(indexing), lock, sync_cancellation,
                               interval_tx, search, inputs.events, data_dir, hotkey, mcp_server,
                               tasks, remote_sync, scheduler},
                  std::move(maintenance)};
  spdlog::info("setup: shared state managed");

  if (inputs.shell == nullptr) {
    spdlog::info("setup: headless: no tray, global hotkey or application menu");
  } else {
    RETURN_IF_ERROR(inputs.shell->build_tray());
    if (auto registered = inputs.shell->register_global_hotkey(hotkey); !registered) {
      spdlog::error("Failed to register global hotkey: {}", registered.error().message());
    }
    RETURN_IF_ERROR(inputs.shell->build_app_menu());
  }
  spdlog::info("setup: done");
  return startup;
}

}  // namespace kendrivel::runtime
