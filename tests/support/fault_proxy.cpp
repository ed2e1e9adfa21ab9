#include "support/fault_proxy.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <charconv>
#include <stdexcept>

namespace kendrivel::testing {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

uint16_t port_of(const std::string& origin) {
  const size_t colon = origin.rfind(':');
  uint16_t port = 0;
  if (colon == std::string::npos ||
      std::from_chars(origin.data() + colon + 1, origin.data() + origin.size(), port).ec !=
          std::errc()) {
    throw std::invalid_argument("no port in " + origin);
  }
  return port;
}

}  // namespace

FaultProxy::FaultProxy(const std::string& upstream) : upstream_port_(port_of(upstream)) {
  // The handler captures this, so the proxy must not move or die while the server can still call
  // it.
  server_.route_unmatched([this](const ServedRequest& request) { return forward(request); });
  server_.meet_faults(faults_);
}

Reply FaultProxy::forward(const ServedRequest& request) const {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), upstream_port_});
  http::request<http::string_body> out;
  out.version(11);
  out.method_string(request.method);
  out.target(request.target);
  for (const auto& [name, value] : request.headers) {
    // The proxy has read the body whole: it goes on with a length of its own.
    if (boost::beast::iequals(name, "Content-Length") ||
        boost::beast::iequals(name, "Transfer-Encoding") || boost::beast::iequals(name, "Expect") ||
        boost::beast::iequals(name, "Connection")) {
      continue;
    }
    // insert keeps repeated fields, where set would leave only the last.
    out.insert(name, value);
  }
  out.body() = request.body;
  out.keep_alive(false);
  // Derives Content-Length from the body, so the body must already be in place.
  out.prepare_payload();
  http::write(socket, out);

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast's default limit for a response is 8 MB, which would fail larger downloads.
  parser.body_limit(256 * 1024 * 1024);
  // A HEAD answer may announce a length but carries no body; without this the read would wait for
  // bytes that never come.
  parser.skip(request.method == "HEAD");
  http::read(socket, buffer, parser);
  const auto& in = parser.get();
  Reply reply{.status = in.result_int(), .headers = {}, .body = in.body()};
  for (const auto& field : in) {
    const std::string_view name = field.name_string();
    // A HEAD answer keeps the length of the body it describes; every other is sent as read.
    if (boost::beast::iequals(name, "Transfer-Encoding") ||
        boost::beast::iequals(name, "Connection") ||
        (boost::beast::iequals(name, "Content-Length") && request.method != "HEAD")) {
      continue;
    }
    reply.headers.emplace_back(std::string(name), std::string(field.value()));
  }
  return reply;
}

}  // namespace kendrivel::testing
