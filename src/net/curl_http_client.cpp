/*
 * Sends HTTP requests through libcurl and follows redirects itself. send() wraps exchange(), which
 * checks the request, borrows a handle from the pool and runs one Transfer for each hop until an
 * answer is not to be followed. libcurl's callbacks work on the Transfer's members while
 * curl_easy_perform runs: headers gather first, the end of the head decides where the body goes,
 * and a callback that fails leaves its cause in callback_error_ before it stops the transfer. The
 * deadline, the thread's cancellation token and the first origin span the whole chain.
 */
#include "net/curl_http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "net/curl_handles.h"
#include "net/redact.h"
#include "platform/system_error.h"
#include "util/test_hooks.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace kendrivel::net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The constructor of CurlHttpClient calls this, so the set-up is complete before a handle is made;
// call_once holds back other threads until then.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never cleaned up: the process's end frees it, and a sender may still be running then.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      spdlog::critical("http: libcurl could not be initialised");
      std::abort();
    }
  });
}

// Header names match in any letter case. The casts are needed because tolower is undefined for the
// negative values a plain char can hold.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A token of RFC 9110: what methods and header names are made of.
bool is_token(std::string_view text) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  // all_of accepts an empty text, hence the separate test for it.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSymbols.find(c) != kSymbols.npos;
  });
}

// A line break in a value would start a header (or a request) the caller never wrote.
bool is_header_value(std::string_view text) {
  // The length 3 makes the NUL part of the set; without it the literal would end before it. A NUL
  // would cut the header short where it is passed on as a C string.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos;
}

// The result is a view into the given text, so on_header copies it before libcurl reuses its
// buffer.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parts are in lower case and the port is filled in, so an https address without a port equals the
// same one with port 443.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

Result<Origin> origin_of(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (!parsed) return fail("no memory to read a URL");
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail(ErrorCode::kInvalidArgument, "not a valid URL");
  }
  auto part = [&](CURLUPart which, unsigned int flags) {
    char* text = nullptr;
    // A part that cannot be read becomes empty; the checks below then refuse a missing scheme or
    // host.
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::string();
    CurlText owned(text);
    return ascii_lower(text);
  };
  Origin origin{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0),
                part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (origin.scheme != "http" && origin.scheme != "https") {
    return fail(ErrorCode::kInvalidArgument, "only http and https addresses can be fetched");
  }
  if (origin.host.empty()) return fail(ErrorCode::kInvalidArgument, "not a valid URL");
  return origin;
}

// The absolute address of a reference (a Location) relative to the address it came from.
std::optional<std::string> resolve_reference(const std::string& base,
                                             const std::string& reference) {
  // Setting a second URL on the same object resolves it against the first, so the base must go in
  // first. From /a/b the reference "c" gives /a/c and "/c" gives /c, while an absolute address
  // replaces the base.
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  CurlText owned(text);
  return std::string(text);
}

// Expects the host as origin_of gives it: lower case, with an IPv6 address in brackets, which
// inet_pton does not take. No name is looked up, so another name that leads to this machine does
// not count as loopback.
bool is_loopback(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string bare(host);
  in_addr v4{};
  // In host byte order the first number of the address is the top byte: 0x7F000001 shifted right
  // by 24 leaves 127.
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Dropped for good once a redirect leaves the origin of the first address.
constexpr std::array<std::string_view, 3> kCredentialHeaders = {"Authorization",
                                                                "Proxy-Authorization", "Cookie"};
// Dropped when a redirect turns the request into a GET, which has no body left for them to
// describe.
constexpr std::array<std::string_view, 5> kBodyHeaders = {
    "Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"};

template <size_t N>
void remove_headers(Headers& headers, const std::array<std::string_view, N>& names) {
  std::erase_if(headers, [&](const Header& header) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return same_name(header.name, name); });
  });
}

Error transfer_error(CURLcode code, const char* detail_buffer) {
  // libcurl leaves the buffer empty when it has no particular detail; the general text for the
  // code stands in then.
  std::string detail = detail_buffer[0] != '\0' ? detail_buffer : curl_easy_strerror(code);
  auto error = [&](ErrorCode error_code, std::string_view cause) {
    return Error(error_code, fmt::format("{}: {}", cause, detail));
  };
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return error(ErrorCode::kDeadlineExceeded, "timed out");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return error(ErrorCode::kUnavailable, "host not found");
    case CURLE_COULDNT_CONNECT:
      return error(ErrorCode::kUnavailable, "could not connect");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return error(ErrorCode::kDataLoss, "the connection broke");
    case CURLE_SSL_CONNECT_ERROR:
      return error(ErrorCode::kUnavailable, "the TLS handshake failed");
    case CURLE_PEER_FAILED_VERIFICATION:
      return error(ErrorCode::kFailedPrecondition,
                   "the server's TLS certificate could not be verified");
    case CURLE_SSL_CACERT_BADFILE:
      return error(ErrorCode::kInvalidArgument, "the CA certificates could not be read");
    // The stall limit and failed reads also abort, but they record callback_error_, which run()
    // prefers. What arrives here is the cancellation that on_progress signals.
    case CURLE_ABORTED_BY_CALLBACK:
      return Error(ErrorCode::kCancelled, "cancelled");
    default:
      return error(ErrorCode::kInternal, "the request failed");
  }
}

// The request's stall limit, or the test mode's shorter one; zero for none.
milliseconds stall_limit(const Timeouts& timeouts) {
  const std::optional<milliseconds> hook = remote_stall_limit();
  if (timeouts.stalled.count() == 0 || !hook) return timeouts.stalled;
  return std::min<milliseconds>(timeouts.stalled, *hook);
}

// The time over which the low-speed limit averages, or the test mode's shorter one, in the
// whole seconds libcurl counts (at least one).
std::chrono::seconds low_speed_time(const Timeouts& timeouts) {
  const std::optional<milliseconds> hook = remote_stall_limit();
  if (!hook) return timeouts.low_speed_time;
  // Rounded up, 1500 ms becomes 2 s. The upper bound keeps the hook from lengthening the request's
  // own time, and is itself raised to 1 s because std::clamp needs its bounds in order.
  const auto shortened = std::chrono::ceil<std::chrono::seconds>(*hook);
  return std::clamp(shortened, std::chrono::seconds(1),
                    std::max(timeouts.low_speed_time, std::chrono::seconds(1)));
}

// Whether the request's own token or the sending thread's current one is cancelled.
bool cancelled(const Request& request, const std::optional<CancellationToken>& thread_token) {
  return (request.cancellation && request.cancellation->is_cancelled()) ||
         (thread_token && thread_token->is_cancelled());
}

// One request and the answer to it, on one hop of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  // Cleared when a redirect turns the request into a GET; the body itself stays in the constant
  // request.
  bool with_body = false;
};

// One exchange on one handle: the members are what libcurl's callbacks read and write while
// curl_easy_perform runs.
class Transfer {
 public:
  // Keeps references to the request, the hop and the token, so all three must outlive it. Each hop
  // needs a new Transfer, since the members gather one answer and run() moves it out.
  Transfer(CURL* handle, const Request& request, const Hop& hop, bool may_follow,
           const std::optional<CancellationToken>& thread_token)
      : handle_(handle),
        request_(request),
        hop_(hop),
        may_follow_(may_follow),
        thread_token_(thread_token) {}

  Result<Response> run(const ClientOptions& options, std::optional<milliseconds> time_left);

  // Where the answer sends the request next, when it is a redirect to follow.
  const std::optional<std::string>& redirect() const { return redirect_; }

 private:
  Status open_body();
  Result<Slist> header_list() const;
  void set_options(const ClientOptions& options, std::optional<milliseconds> time_left,
                   curl_slist* headers);
  bool end_of_head();
  Status close_download();

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_read(char* buffer, size_t size, size_t count, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);
  static int on_progress(void* self, curl_off_t down_total, curl_off_t down_now,
                         curl_off_t up_total, curl_off_t up_now);

  CURL* const handle_;
  const Request& request_;
  const Hop& hop_;
  const bool may_follow_;
  const std::optional<CancellationToken>& thread_token_;

  // A view into the request's own string, not a copy.
  std::string_view memory_body_;
  // Open only for a file body; on_read and on_seek tell the two kinds of body apart by it.
  UniqueFd upload_file_;
  curl_off_t upload_size_ = 0;
  // Bytes handed to libcurl so far, from 0 to upload_size_.
  curl_off_t upload_offset_ = 0;

  Headers headers_;
  bool head_done_ = false;
  // Once this is set, on_body discards what arrives and on_progress reports nothing to the caller.
  std::optional<std::string> redirect_;
  std::string body_;
  UniqueFd download_;
  // Only a file that this transfer opened is removed after a failure, so a failed open leaves what
  // was at the path alone.
  bool download_created_ = false;
  // The real cause when a callback stops the transfer; libcurl's own code would only say that a
  // callback failed.
  std::optional<Error> callback_error_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  milliseconds stall_limit_{0};
  Clock::time_point last_movement_{};
  curl_off_t moved_ = 0;  // bytes up and down so far
};

Status Transfer::open_body() {
  if (!hop_.with_body) return {};
  if (const auto* text = std::get_if<std::string>(&request_.body)) {
    memory_body_ = *text;
    upload_size_ = static_cast<curl_off_t>(text->size());
    return {};
  }
  // with_body rules out the empty alternative and text was handled above, so a file is what
  // remains.
  const auto& file = std::get<FileBody>(request_.body);
  std::string context = fmt::format("cannot read {}", file.path.string());
  upload_file_.reset(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!upload_file_.valid() || ::fstat(upload_file_.get(), &info) != 0) {
    return std::unexpected(platform::last_system_error().context(context));
  }
  // The size is announced before sending, and st_size gives a usable length only for a regular
  // file.
  if (!S_ISREG(info.st_mode)) return fail(ErrorCode::kInvalidArgument, "{}: not a file", context);
  upload_size_ = info.st_size;
  return {};
}

Result<Slist> Transfer::header_list() const {
  Slist list;
  auto append = [&](const std::string& line) {
    // The head of the list stays the same once there is one.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    // A failed append leaves the old list intact and still owned by `list`, which frees it.
    if (head == nullptr) return false;
    if (!list) list.reset(head);
    return true;
  };
  for (const Header& header : hop_.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line =
        header.value.empty() ? header.name + ";" : fmt::format("{}: {}", header.name, header.value);
    if (!append(line)) return fail("no memory for the request headers");
  }
  // Without this libcurl asks for "100 Continue" before larger bodies and waits a second for
  // servers that never send it.
  if (!append("Expect:")) return fail("no memory for the request headers");
  return list;
}

// Runs right after curl_easy_reset, so options not set here have libcurl's defaults; its own
// redirect following stays off, as exchange() does that. The handle keeps bare pointers to this
// object, error_buffer_ and `headers`, which must all live until curl_easy_perform returns.
void Transfer::set_options(const ClientOptions& options, std::optional<milliseconds> time_left,
                           curl_slist* headers) {
  CURL* h = handle_;
  curl_easy_setopt(h, CURLOPT_URL, hop_.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
  const bool verify = !options.accept_untrusted_certificates;
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (options.ca_bundle) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_bundle->c_str());
  if (!options.user_agent.empty())
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // A proxy's reply to CONNECT would otherwise reach on_header ahead of the server's own answer.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An empty proxy overrides the environment's: a proxy never sees a loopback address.
  auto origin = origin_of(hop_.url);
  if (origin && is_loopback(origin->host)) curl_easy_setopt(h, CURLOPT_PROXY, "");

  if (hop_.method == "HEAD") {
    // Tells libcurl that no body follows the head; with the method's name alone it would wait for
    // one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop_.with_body) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, upload_size_);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, this);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, this);
  }
  // libcurl says PUT for an upload, GET for a plain fetch and HEAD for NOBODY by itself; other
  // names must be given. A POST with a body is thus an upload under another name, a DELETE without
  // one a renamed fetch.
  bool custom =
      hop_.with_body ? hop_.method != "PUT" : hop_.method != "GET" && hop_.method != "HEAD";
  if (custom) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop_.method.c_str());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  // Larger reads than libcurl's 16 KiB: fewer writes of a streamed download, as curl's own tool.
  if (request_.download_to) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  // Progress calls are off by default. They are needed even when the caller wants no progress,
  // because cancellation and the stall limit depend on on_progress.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

  const Timeouts& timeouts = request_.timeouts;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  // What is left of the whole chain's time, so later hops get less. exchange() lets only positive
  // values through, as libcurl takes 0 for no limit.
  if (time_left) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left->count()));
  // The stall limit is kept by on_progress: libcurl's own low-speed check averages the speed
  // over several seconds, so it fires seconds late.
  stall_limit_ = stall_limit(timeouts);
  // The clock starts before the connection is made, so slow connecting and a server's silence
  // before its answer count towards the stall limit too.
  last_movement_ = Clock::now();
  if (timeouts.low_speed_bytes_per_second > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(timeouts.low_speed_bytes_per_second));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(low_speed_time(timeouts).count()));
  }
}

Result<Response> Transfer::run(const ClientOptions& options,
                               std::optional<milliseconds> time_left) {
  if (auto opened = open_body(); !opened) return std::unexpected(opened.error());
  auto headers = header_list();
  if (!headers) return std::unexpected(headers.error());
  // The handle may still hold the last hop's options, with pointers into a Transfer that is gone.
  // The reset clears them and keeps the open connections.
  curl_easy_reset(handle_);
  set_options(options, time_left, headers->get());

  CURLcode code = curl_easy_perform(handle_);
  // Closed whatever the outcome, before the file is removed or handed to the caller. A failed
  // close after a good transfer makes the whole request fail; after a failed one the earlier cause
  // stands.
  Status closed = close_download();
  if (code == CURLE_OK && !closed) callback_error_ = closed.error();
  if (code != CURLE_OK || callback_error_) {
    // No partial download stays behind, and a removal that fails does not hide the transfer's own
    // error.
    if (download_created_) {
      std::error_code ignored;
      std::filesystem::remove(*request_.download_to, ignored);
    }
    return std::unexpected(callback_error_ ? *callback_error_
                                           : transfer_error(code, error_buffer_));
  }
  Response response;
  // libcurl writes a long through this pointer, so the variable must not be an int.
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.headers = std::move(headers_);
  response.body = std::move(body_);
  char* url = nullptr;
  curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &url);
  response.url = url != nullptr ? url : hop_.url;
  return response;
}

Status Transfer::close_download() {
  if (!download_.valid()) return {};
  // The descriptor is released first so that its owner does not close it a second time. The result
  // matters because a delayed write error may show only here.
  if (::close(download_.release()) != 0) {
    return std::unexpected(platform::last_system_error().context(
        fmt::format("cannot write {}", request_.download_to->string())));
  }
  return {};
}

// Decides, once the head of the final answer is in, where its body goes.
bool Transfer::end_of_head() {
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) {  // an interim answer (100 Continue); the real one follows
    headers_.clear();
    return true;
  }
  head_done_ = true;
  if (may_follow_ && is_redirect(status)) {
    // A redirect without a Location, or with one that cannot be resolved, falls through and is
    // returned as an ordinary answer. Leaving early otherwise keeps the redirect's page from
    // touching the download file.
    if (auto location = find_header(headers_, "Location")) {
      redirect_ = resolve_reference(hop_.url, std::string(*location));
      if (redirect_) return true;
    }
  }
  // Only a successful answer goes to the file. An error page gathers in body_, where the caller
  // can read it, and a file already at the path keeps its content.
  if (request_.download_to && status >= 200 && status < 300) {
    const std::filesystem::path& path = *request_.download_to;
    // An existing file is emptied, a symbolic link as the last component is refused, and a new
    // file is open to its owner alone.
    download_.reset(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!download_.valid()) {
      callback_error_ =
          platform::last_system_error().context(fmt::format("cannot write {}", path.string()));
      return false;
    }
    download_created_ = true;
    // Told to start over whenever the file starts empty, so the bytes given to it match those
    // written.
    if (request_.download_tap != nullptr) request_.download_tap->restart();
  }
  return true;
}

// libcurl passes one header line at a time, without a closing NUL; a return value other than the
// byte count aborts the transfer.
size_t Transfer::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto& self = *static_cast<Transfer*>(self_ptr);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (self.head_done_) return bytes;  // trailers after the body
  // Each status line starts a new head, so headers of an earlier one are dropped.
  if (line.starts_with("HTTP/")) {
    self.headers_.clear();
    return bytes;
  }
  // The blank line ends the head. Returning 0 stops the transfer, with the cause already in
  // callback_error_.
  if (line.empty()) return self.end_of_head() ? bytes : 0;
  size_t colon = line.find(':');
  // Split at the first colon, so "ETag: a:b" keeps "a:b" as its value; a line without a colon is
  // skipped.
  if (colon != line.npos) {
    self.headers_.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return bytes;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self_ptr) {
  auto& self = *static_cast<Transfer*>(self_ptr);
  const size_t bytes = size * count;
  // Claiming the bytes lets the transfer finish normally, which leaves the connection fit for
  // reuse by the next hop.
  if (self.redirect_) return bytes;  // a redirect's own page is of no use
  if (!self.download_.valid()) {
    // Tested before appending, so body_ never exceeds the limit: with 90 of 100 bytes held, 20
    // more fail and 10 more pass. A download to a file is not limited here.
    if (const auto& limit = self.request_.body_limit; limit && self.body_.size() + bytes > *limit) {
      self.callback_error_ =
          Error(ErrorCode::kUnsupported, fmt::format("the answer is longer than {} bytes", *limit));
      return 0;
    }
    self.body_.append(data, bytes);
    return bytes;
  }
  // write() may take only part of the block: if it takes 600 of 1000 bytes, the next round offers
  // the remaining 400.
  for (size_t written = 0; written < bytes;) {
    ssize_t n = ::write(self.download_.get(), data + written, bytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      self.callback_error_ = platform::last_system_error().context(
          fmt::format("cannot write {}", self.request_.download_to->string()));
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  // The tap sees a block only after all of it was written to the file.
  if (self.request_.download_tap != nullptr) {
    self.request_.download_tap->take(std::string_view(data, bytes));
  }
  return bytes;
}

size_t Transfer::on_read(char* buffer, size_t size, size_t count, void* self_ptr) {
  auto& self = *static_cast<Transfer*>(self_ptr);
  // Never more than the length announced, even when the file has grown since.
  const size_t room =
      std::min(size * count, static_cast<size_t>(self.upload_size_ - self.upload_offset_));
  // Zero tells libcurl that the body is complete.
  if (room == 0) return 0;
  if (!self.upload_file_.valid()) {
    std::memcpy(buffer, self.memory_body_.data() + self.upload_offset_, room);
    self.upload_offset_ += static_cast<curl_off_t>(room);
    return room;
  }
  const std::string context =
      fmt::format("cannot read {}", std::get<FileBody>(self.request_.body).path.string());
  for (;;) {
    // Fewer bytes than asked for are fine, since libcurl calls again for the rest.
    ssize_t n = ::read(self.upload_file_.get(), buffer, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      self.callback_error_ = platform::last_system_error().context(context);
      return CURL_READFUNC_ABORT;
    }
    // `room` is above zero, so this is the file's end before the announced length, as when 1000
    // bytes were announced and only 700 remain. Returning 0 would pass for a regular end of the
    // body.
    if (n == 0) {
      self.callback_error_ =
          Error(ErrorCode::kDataLoss, context + ": the file shrank while it was sent");
      return CURL_READFUNC_ABORT;
    }
    self.upload_offset_ += n;
    return static_cast<size_t>(n);
  }
}

// libcurl rewinds the body when it must send the request again on a fresh connection.
int Transfer::on_seek(void* self_ptr, curl_off_t offset, int origin) {
  auto& self = *static_cast<Transfer*>(self_ptr);
  // An offset equal to the size is allowed and leaves nothing to send.
  if (origin != SEEK_SET || offset < 0 || offset > self.upload_size_) return CURL_SEEKFUNC_FAIL;
  // The file's position and upload_offset_ must move together; a body in memory needs only the
  // offset.
  if (self.upload_file_.valid() && ::lseek(self.upload_file_.get(), offset, SEEK_SET) < 0) {
    return CURL_SEEKFUNC_FAIL;
  }
  self.upload_offset_ = offset;
  return CURL_SEEKFUNC_OK;
}

// libcurl calls this regularly even while nothing moves, which lets a silent connection be
// noticed; a result other than 0 aborts the transfer.
int Transfer::on_progress(void* self_ptr, curl_off_t down_total, curl_off_t down_now,
                          curl_off_t up_total, curl_off_t up_now) {
  auto& self = *static_cast<Transfer*>(self_ptr);
  if (cancelled(self.request_, self.thread_token_)) return 1;
  const auto now = Clock::now();
  // Both directions share one clock, so an upload that advances counts as movement while nothing
  // comes down.
  if (down_now + up_now != self.moved_) {
    self.moved_ = down_now + up_now;
    self.last_movement_ = now;
  } else if (self.stall_limit_.count() > 0 && now - self.last_movement_ >= self.stall_limit_) {
    self.callback_error_ =
        Error(ErrorCode::kDeadlineExceeded,
              fmt::format("timed out: no byte moved for {:g} s",
                          static_cast<double>(self.stall_limit_.count()) / 1000));
    return 1;
  }
  // The figures of a redirect's page are held back, as they say nothing about the final answer.
  if (self.request_.progress && !self.redirect_) {
    self.request_.progress(Progress{up_now, up_total, down_now, down_total});
  }
  return 0;
}

}  // namespace

// Idle handles kept for the next request: each keeps its open connections, so a request to a
// server asked before reuses the connection (and its TLS session).
class CurlHttpClient::HandlePool {
 public:
  Result<EasyHandle> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        // The handle returned last is taken first, as its connections are the likeliest to be
        // still open.
        EasyHandle handle = std::move(idle_.back());
        idle_.pop_back();
        return handle;
      }
    }
    // Made outside the lock, so other senders need not wait for it.
    EasyHandle handle(curl_easy_init());
    if (!handle) return fail("libcurl could not make a handle");
    return handle;
  }

  void give_back(EasyHandle handle) {
    // Clears the pointers into the finished request before the handle is kept; its connections
    // survive.
    curl_easy_reset(handle.get());
    std::lock_guard lock(mutex_);
    // With four already idle, the handle is freed instead, and its connections with it.
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
  }

 private:
  static constexpr size_t kMaxIdle = 4;
  std::mutex mutex_;  // guards idle_
  std::vector<EasyHandle> idle_;
};

CurlHttpClient::CurlHttpClient(ClientOptions options)
    : options_(std::move(options)), handles_(std::make_unique<HandlePool>()) {
  init_curl_once();
}

// Defined here because deleting the pool needs HandlePool's full definition.
CurlHttpClient::~CurlHttpClient() = default;

Result<Response> CurlHttpClient::send(const Request& request) {
  // A failure keeps its code, so callers can still branch on it; only the message gains the method
  // and address.
  auto response = exchange(request);
  if (!response) {
    const Error& error = response.error();
    // Redacted apart: the rule takes a URL to run up to white space, so the ": " would be lost.
    return fail(error.code(), "{} {}: {}", request.method, redact_urls(request.url),
                redact_urls(error.message()));
  }
  return response;
}

Result<Response> CurlHttpClient::exchange(const Request& request) {
  // Refused before a handle is taken or anything is sent, since these texts go into the request as
  // they stand.
  if (!is_token(request.method)) return fail(ErrorCode::kInvalidArgument, "not a valid method");
  for (const Header& header : request.headers) {
    if (!is_token(header.name) || !is_header_value(header.value)) {
      return fail(ErrorCode::kInvalidArgument, "a header holds characters HTTP does not allow");
    }
  }
  auto origin = origin_of(request.url);
  if (!origin) return std::unexpected(origin.error());
  const Origin first_origin = *origin;

  std::optional<Clock::time_point> deadline;
  // One deadline covers every hop; a total of zero means none.
  if (request.timeouts.total.count() > 0) deadline = Clock::now() + request.timeouts.total;

  auto handle = handles_->take();
  if (!handle) return std::unexpected(handle.error());
  // Returns the handle on each way out of the function. It is declared after `handle`, so it is
  // destroyed first, while the handle still exists.
  struct GiveBack {
    HandlePool& pool;
    EasyHandle& handle;
    ~GiveBack() { pool.give_back(std::move(handle)); }
  } give_back{*handles_, *handle};

  // Taken once: the thread that sends is the one whose operation may be cancelled.
  const std::optional<CancellationToken> thread_token = current_cancellation();
  // A copy that redirects may change; the caller's request stays as it was.
  Hop hop{request.method, request.url, request.headers,
          !std::holds_alternative<std::monostate>(request.body)};
  for (int follows = 0;; ++follows) {
    if (cancelled(request, thread_token)) return fail(ErrorCode::kCancelled, "cancelled");
    std::optional<milliseconds> time_left;
    if (deadline) {
      // Cut to whole milliseconds, so less than one left counts as timed out.
      time_left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now());
      if (time_left->count() <= 0) return fail(ErrorCode::kDeadlineExceeded, "timed out");
    }
    // With max_follows at 5, transfers 0 to 4 may follow; the sixth returns its answer even if
    // that is a redirect.
    Transfer transfer(handle->get(), request, hop, follows < request.redirects.max_follows,
                      thread_token);
    auto response = transfer.run(options_, time_left);
    if (!response) return response;
    spdlog::debug("http: {} {} answered {}", hop.method, redact_urls(hop.url), response->status);
    if (!transfer.redirect()) return response;

    const std::string& target = *transfer.redirect();
    auto next = origin_of(target);
    if (!next) {
      return fail(ErrorCode::kUnsupported, "redirected to {}: {}", target, next.error().message());
    }
    // Compared with the hop just made, so a chain from http to https may not fall back either.
    // Going from http to https is allowed.
    if (origin->scheme == "https" && next->scheme == "http") {
      return fail(ErrorCode::kUnsupported, "redirected from https to plain http: {}", target);
    }
    // Compared with the first address, not the last hop. Removed headers are not put back, so a
    // chain that returns to the first origin continues without them.
    if (*next != first_origin) remove_headers(hop.headers, kCredentialHeaders);
    // As browsers do: 303 turns any request into a GET, 301 and 302 turn a POST into one; 307
    // and 308 send the same request again.
    int status = response->status;
    // A HEAD stays a HEAD, and a PUT answered with 301 or 302 is sent again as a PUT.
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.with_body = false;
      remove_headers(hop.headers, kBodyHeaders);
    }
    spdlog::debug("http: following the redirect to {}", redact_urls(target));
    // Copied, because `target` refers into the Transfer that ends with this round.
    hop.url = target;
    origin = std::move(next);
  }
}

}  // namespace kendrivel::net
