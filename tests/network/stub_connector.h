// A connector that serves no storage: every operation fails with kOther, except the ones a test
// scripts. For the pieces that only need a NetworkConnector to hold or to call (the registry,
// the retry of deletes).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "network/connector.h"

namespace kendrivel::network::stubs {

// Each call ignores its ConnectorSettings, so a stub needs no valid configuration. descriptor()
// and endpoint() return plain values with no way to fail, so they answer from the id; the rest go
// through unscripted().
class StubConnector : public NetworkConnector {
 public:
  explicit StubConnector(std::string id) : id_(std::move(id)) {}

  // The script for remove(), open for a test to replace after construction. It sees only the path,
  // and it must hold a callable, since calling an empty std::function throws
  // std::bad_function_call.
  std::function<Status(std::string_view)> on_remove = [](std::string_view) {
    return unscripted<void>();
  };

  ConnectorDescriptor descriptor() const override {
    return {.id = id_, .display_name = id_, .fields = {}, .capabilities = {}};
  }
  // One id fills both fields and the configuration is ignored, so two different configurations of
  // one stub compare as the same endpoint.
  ConnectorEndpoint endpoint(const Json&) const override { return {id_, id_}; }
  Result<ConnectionTestResult> test_connection(const ConnectorSettings&) const override {
    return unscripted<ConnectionTestResult>();
  }
  Result<EnumeratePage> enumerate(const ConnectorSettings&,
                                         std::optional<std::string_view>) const override {
    return unscripted<EnumeratePage>();
  }
  Result<std::filesystem::path> download(const ConnectorSettings&, std::string_view,
                                         const std::filesystem::path&,
                                         net::BodyTap* = nullptr) const override {
    return unscripted<std::filesystem::path>();
  }
  Result<RemoteEntry> upload(const ConnectorSettings&, const std::filesystem::path&,
                                    std::string_view) const override {
    return unscripted<RemoteEntry>();
  }
  Status rename(const ConnectorSettings&, std::string_view,
                       std::string_view) const override {
    return unscripted<void>();
  }
  Status move_entry(const ConnectorSettings&, std::string_view, std::string_view,
                           Replace) const override {
    return unscripted<void>();
  }
  // The path is a view into the caller's string, so a script that records paths for later has to
  // copy them.
  Status remove(const ConnectorSettings&, std::string_view path) const override {
    return on_remove(path);
  }
  Status create_folder(const ConnectorSettings&, std::string_view) const override {
    return unscripted<void>();
  }
  Result<std::vector<RemoteEntry>> list_children(const ConnectorSettings&,
                                                        std::string_view) const override {
    return unscripted<std::vector<RemoteEntry>>();
  }
  Result<std::optional<RemoteEntry>> stat(const ConnectorSettings&,
                                                 std::string_view) const override {
    return unscripted<std::optional<RemoteEntry>>();
  }
  Status copy_entry(const ConnectorSettings&, std::string_view, std::string_view,
                           Replace) const override {
    return unscripted<void>();
  }

 private:
  // T appears only in the return type and cannot be deduced, hence the explicit unscripted<void>()
  // at each call. Being static, it can be called from the default on_remove lambda, which captures
  // nothing.
  template <typename T>
  static Result<T> unscripted() {
    return network_fail(NetworkErrorKind::kOther, "not scripted");
  }
  std::string id_;
};

}  // namespace kendrivel::network::stubs
