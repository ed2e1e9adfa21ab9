/*
 * Asks the configured endpoints for a release newer than the running version and, for an install,
 * replaces the executable with it. check_for_updates and install_update each build an Updater over
 * the caller's context, which validates the settings before any request goes out. An install runs
 * its own check, then downloads into a staging folder, verifies, unpacks and renames in that
 * order, and a failure at one step keeps the later ones from running. Progress comes back through
 * two callbacks: a DownloadTally sums the pieces and emit_progress turns the sums into events. The
 * restart comes last, after the completion event, because it ends the process.
 */
#include "updater/update_service.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "net/redact.h"
#include "updater/minisign.h"
#include "updater/release_install.h"
#include "updater/release_manifest.h"
#include "updater/version.h"
#include "util/expected_macros.h"

namespace kendrivel::updater {
namespace {

using models::UpdatePhase;
using models::UpdateProgress;

#if defined(__x86_64__)
// Goes into both the endpoint address and the manifest keys, so its spelling has to match the one
// the update service uses.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif
constexpr std::string_view kTarget = "linux";

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// expanded again. `from` must not be empty, or the loop would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A plus sign is commonly read as a space in a URL query, which would garble build metadata:
// "1.2.0+7" becomes "1.2.0%2B7". Control characters are escaped as well; everything else passes
// unchanged.
std::string encoded_version(std::string_view version) {
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7f || c == '+') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string endpoint_url(std::string endpoint, std::string_view current_version) {
  const std::string version = encoded_version(current_version);
  for (auto [name, value] :
       {std::pair{std::string_view("target"), kTarget}, std::pair{std::string_view("arch"), kArch},
        std::pair{std::string_view("current_version"), std::string_view(version)}}) {
    // Doubled braces are fmt's escape for a single one, so this format yields "{{target}}" for the
    // name "target". The next line handles the same placeholder in an endpoint whose braces are
    // already percent-encoded.
    replace_all(endpoint, fmt::format("{{{{{}}}}}", name), value);
    replace_all(endpoint, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return endpoint;
}

// On x86_64 this gives "linux-x86_64-tar" and then "linux-x86_64". The manifest parser tries them
// in this order, so an entry made for the tar format wins over the general one.
std::vector<std::string> platform_keys() {
  return {fmt::format("{}-{}-tar", kTarget, kArch), fmt::format("{}-{}", kTarget, kArch)};
}

bool is_loopback_http(std::string_view url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://localhost:");
}

// Releases and manifests come over https only; the test mode's own service may be plain http on
// the loopback interface.
Status check_address(std::string_view url, bool loopback_http_allowed, std::string_view what) {
  if (url.starts_with("https://")) return {};
  if (loopback_http_allowed && is_loopback_http(url)) return {};
  return fail(ErrorCode::kPermissionDenied, "{} must be reached over https: {}", what,
              net::redact_urls(url));
}

// A status not listed gives an empty phrase, and the download error then shows the number alone.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// The constructor is private, so an Updater stems from build, and check and download_and_install
// can rely on an HTTP client and on at least one endpoint whose address was accepted.
class Updater {
 public:
  static Result<Updater> build(const UpdaterContext& context) {
    const UpdaterSettings& settings = context.settings;
    if (settings.endpoints.empty()) {
      return fail(ErrorCode::kFailedPrecondition, "updates are not configured in this build");
    }
    for (const std::string& endpoint : settings.endpoints) {
      RETURN_IF_ERROR(
          check_address(endpoint, settings.loopback_http_allowed, "the update service"));
    }
    if (!context.http) return fail(ErrorCode::kFailedPrecondition, "no HTTP client for updates");
    return Updater(context);
  }

  // The offered release when it is newer than the running version.
  Result<std::optional<Release>> check() const {
    auto current = parse_version(context_.settings.current_version);
    if (!current) return fail("the running version is not a semantic version");
    // Set only by an unsuccessful status, the one outcome that moves on to the next endpoint. If
    // every endpoint answers that way, the error of the last one is returned.
    std::optional<Error> last_error;
    for (const std::string& endpoint : context_.settings.endpoints) {
      net::Request request{
          .url = endpoint_url(endpoint, context_.settings.current_version),
          .headers = {{"Accept", "application/json"}},
          .timeouts = kTimeouts,
          .redirects = net::RedirectRule::follow(5),
      };
      // No response at all ends the check here, without asking the remaining endpoints.
      auto response = context_.http->send(request);
      if (!response) {
        spdlog::error("updater: failed to check for updates: {}", response.error().message());
        return std::unexpected(response.error());
      }
      // 204 No Content is the service's way of saying there is nothing to offer. It has to be
      // tested before is_success, since it is a 2xx status with no manifest to parse.
      if (response->status == 204) return std::nullopt;
      if (!net::is_success(response->status)) {
        spdlog::error("updater: update endpoint did not respond with a successful status code");
        last_error =
            Error(ErrorCode::kUnavailable,
                  fmt::format("the update service answered with status {}", response->status));
        continue;
      }
      auto release = parse_release_manifest(response->body, platform_keys());
      if (!release) {
        spdlog::error("updater: failed to deserialize update response: {}",
                      release.error().message());
        return std::unexpected(release.error());
      }
      // The first readable manifest settles the check: an equal or older version means no update,
      // even if further endpoints are configured.
      if (compare_versions(release->version, *current) <= 0) return std::nullopt;
      return std::optional<Release>(std::move(*release));
    }
    return std::unexpected(last_error.value_or(Error("no update endpoint answered")));
  }

  // Downloads the release beside the running copy, checks its signature, unpacks it and puts it
  // in place; answers the executable to restart. `on_piece` gets each piece's length and the
  // announced total; `on_downloaded` runs once the whole body is in.
  Result<std::filesystem::path> download_and_install(
      const Release& release,
      const std::function<void(uint64_t, std::optional<uint64_t>)>& on_piece,
      const std::function<void()>& on_downloaded) const {
    const UpdaterSettings& settings = context_.settings;
    auto current = parse_version(settings.current_version);
    // check already filters by version, but this method takes any Release, so it enforces the rule
    // itself: nothing equal to or older than the running copy gets installed.
    if (!current || compare_versions(release.version, *current) <= 0) {
      return fail(ErrorCode::kFailedPrecondition,
                  "version {} is not newer than the running {}; it is not installed",
                  release.version.text(), settings.current_version);
    }
    // build checked only the endpoints. This address comes out of the manifest and needs its own
    // check before it is requested.
    RETURN_IF_ERROR(check_address(release.url, settings.loopback_http_allowed, "the release"));
    ASSIGN_OR_RETURN(PublicKey key, parse_public_key(settings.pubkey));
    // Created only after the version, address and key have passed, so a refusal there leaves no
    // folder behind. Its destructor removes the download and any unpacked remains on every return
    // below, which is why it must live until the rename is done.
    ASSIGN_OR_RETURN(StagingFolder staging, StagingFolder::beside(settings.executable));

    const std::filesystem::path download = staging.path() / "release.download";
    int64_t seen = 0;
    // Only the package counts: the body of an error answer is not written to the download file.
    bool package_started = false;
    net::Request request{
        .url = release.url,
        .headers = {{"Accept", "application/octet-stream"}},
        .download_to = download,
        .timeouts = kTimeouts,
        .redirects = net::RedirectRule::follow(5),
        .progress =
            [&](const net::Progress& progress) {
              // The client reports running totals while on_piece wants increments. Reports of
              // 1000, 1000 and 2500 bytes give pieces of 1000 and 1500; the repeated total is
              // dropped.
              if (progress.downloaded <= seen) return;
              if (!package_started) package_started = std::filesystem::exists(download);
              // `seen` stays untouched on this path, so the first piece after the file appears
              // covers all bytes reported so far.
              if (!package_started) return;
              const auto piece = static_cast<uint64_t>(progress.downloaded - seen);
              seen = progress.downloaded;
              std::optional<uint64_t> total;
              // Without a positive length the total stays empty, which the tally shows as 0
              // percent.
              if (progress.download_total > 0)
                total = static_cast<uint64_t>(progress.download_total);
              on_piece(piece, total);
            },
    };
    ASSIGN_OR_RETURN(net::Response response, context_.http->send(request));
    if (!net::is_success(response.status)) {
      return fail(ErrorCode::kUnavailable, "`Download request failed with status: {} {}`",
                  response.status, reason_phrase(response.status));
    }
    // Runs before the signature check, so the installing phase covers verifying, unpacking and the
    // rename, and can still end in an error.
    on_downloaded();

    // Nothing of the download is unpacked before its signature holds.
    RETURN_IF_ERROR(verify_file(download, release.signature, key));
    // The new executable is unpacked into the staging folder beside the old one because rename(2)
    // does not work across file systems.
    ASSIGN_OR_RETURN(std::filesystem::path unpacked,
                     unpack_application(download, staging, settings.executable));
    RETURN_IF_ERROR(switch_executable(unpacked, settings.executable));
    // The path is unchanged, but after the rename it names the new executable, so restarting it
    // starts the new version.
    return settings.executable;
  }

 private:
  // A connection that does not come, or a transfer that stops moving, ends the exchange instead
  // of leaving the interface's progress at a standstill for good.
  static constexpr net::Timeouts kTimeouts{.connect = std::chrono::seconds(30),
                                           .stalled = std::chrono::seconds(60)};

  explicit Updater(const UpdaterContext& context) : context_(context) {}
  // A reference, not a copy: the context must outlive the Updater. Both users keep the Updater
  // local to a function that receives the context from its caller.
  const UpdaterContext& context_;
};

// The download tally of one install: the announced length, taken from the first piece that
// has one, and the bytes so far.
struct DownloadTally {
  std::optional<uint64_t> total;
  uint64_t downloaded = 0;

  // Only the first announced total is kept, so later differing ones cannot make the percentage
  // jump. With 2000 announced, pieces of 500 and 1500 give 25 and then 100 percent.
  UpdateProgress add(uint64_t piece, std::optional<uint64_t> announced) {
    if (!total) total = announced;
    downloaded += piece;
    return {percent(), total, downloaded, UpdatePhase::kDownloading};
  }

  // Rounds down, so 1 byte of 3 is 33. An unknown or zero total gives 0 and avoids the division.
  // The clamp keeps the value within 32 bits and not within 100: 300 bytes against an announced
  // 200 give 150.
  uint64_t percent() const {
    if (!total || *total == 0) return 0;
    double share =
        std::trunc(static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0);
    return static_cast<uint64_t>(
        std::clamp(share, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max())));
  }
};

void emit_progress(EventSink& events, const UpdateProgress& progress) {
  Json payload;
  models::to_json(payload, progress);
  events.emit(models::kUpdateInstallProgressEvent, payload);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const UpdateCheck& check) {
  json = nlohmann::ordered_json::object();
  json["currentVersion"] = check.current_version;
  // Both keys are written as null first, so a reader finds them in every answer, whether or not
  // there is an update.
  json["minorUpdate"] = nullptr;
  json["majorUpdate"] = nullptr;
  if (const auto& minor = check.minor_update) {
    json["minorUpdate"] = {
        {"version", minor->version}, {"notes", minor->notes}, {"pubDate", minor->pub_date}};
  }
  if (const auto& major = check.major_update) {
    json["majorUpdate"] = {{"version", major->version},
                           {"notes", major->notes},
                           {"pubDate", major->pub_date},
                           {"majorVersion", major->major_version}};
  }
}

Result<UpdateCheck> check_for_updates(const UpdaterContext& context) {
  UpdateCheck answer;
  answer.current_version = context.settings.current_version;
  spdlog::info("updater: Checking for updates (current: {})", answer.current_version);
  ASSIGN_OR_RETURN(Updater updater, Updater::build(context), "Failed to build updater");
  auto offered = updater.check();
  // From here on a failure is logged and the answer goes out with the current version alone. To
  // the caller it looks the same as having no update.
  if (!offered) {
    spdlog::warn("updater: Update check failed (silent): {}", offered.error().message());
    return answer;
  }
  if (!*offered) {
    spdlog::info("updater: No updates available");
    return answer;
  }
  // One dereference opens the Result, the second the optional inside it. The reference stays valid
  // because `offered` lives until the function returns.
  const Release& release = **offered;
  const std::string version = release.version.text();
  const std::string notes = release.notes.value_or("");
  const std::string pub_date = release.pub_date.value_or("");
  // The release is already known to be newer, so only the major number matters: for a running
  // 1.9.3, 2.0.0 is a major update and 1.10.0 a minor one.
  if (is_major_update(answer.current_version, version)) {
    spdlog::info("updater: Major update found: {}", version);
    answer.major_update = UpdateInfo{version, notes, pub_date, major_number(version)};
  } else {
    spdlog::info("updater: Minor update found: {}", version);
    answer.minor_update = MinorUpdateInfo{version, notes, pub_date};
  }
  return answer;
}

Status install_update(const UpdaterContext& context, EventSink& events) {
  spdlog::info("updater: Installing update");
  if (is_package_managed(context.settings.executable)) {
    return fail(ErrorCode::kFailedPrecondition,
                "This installation belongs to the system's package manager, which updates it");
  }
  ASSIGN_OR_RETURN(Updater updater, Updater::build(context), "Failed to build updater");
  // The release is looked up afresh instead of being taken from an earlier check, so it may differ
  // from the one shown before. Unlike in check_for_updates, a failure here is returned.
  ASSIGN_OR_RETURN(std::optional<Release> offered, updater.check(), "Update check failed");
  if (!offered) return fail(ErrorCode::kNotFound, "No update available");
  spdlog::info("updater: Downloading update v{}", offered->version.text());

  // Opens the event sequence before the first byte arrives. Refusals above this line send no
  // events; after it, the sequence ends in either the error or the complete phase.
  emit_progress(events, {0, std::nullopt, 0, UpdatePhase::kDownloading});
  DownloadTally tally;
  auto installed = updater.download_and_install(
      *offered,
      [&](uint64_t piece, std::optional<uint64_t> announced) {
        emit_progress(events, tally.add(piece, announced));
      },
      [&] {
        emit_progress(events,
                      {tally.percent(), tally.total, tally.downloaded, UpdatePhase::kInstalling});
      });
  if (!installed) {
    spdlog::warn("updater: Update install failed: {}", installed.error().message());
    emit_progress(events, {0, std::nullopt, 0, UpdatePhase::kError});
    return std::unexpected(installed.error().context("Update install failed"));
  }
  emit_progress(events, {100, std::nullopt, 0, UpdatePhase::kComplete});
  spdlog::info("updater: Update installed, relaunching");
  // The restart function is optional. Without one, the new executable is in place but the old
  // process keeps running.
  if (context.restart) context.restart(*installed);
  return {};
}

}  // namespace kendrivel::updater
