/*
 * Stores, reads and deletes secrets in the desktop keyring through libsecret's blocking calls.
 * Each operation connects first, then finds its entry by the pair of service and entry name, held
 * in an attribute table that borrows the caller's texts. Failures from the library pass through
 * one function that sorts them into "service unavailable" and internal errors, and owning pointers
 * release the GLib objects on every return path.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace kendrivel::platform {

namespace {

// The entry's attributes: the service name and the entry name, as a generic credential's target
// and user; the label is what keyring browsers show.
const SecretSchema* entry_schema() {
  // With DONT_MATCH_NAME a lookup compares the attributes alone, so an entry stored under another
  // schema name is found too. The attribute names here must equal the keys in attributes_of.
  static const SecretSchema schema = {
      "com.kendrivel.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ServiceUnref {
  void operator()(SecretService* service) const { g_object_unref(service); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The table borrows the two strings' characters: they must outlive it.
Attributes attributes_of(const std::string& service, const std::string& name) {
  // No destroy functions are given, so releasing the table frees neither keys nor values.
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(name.c_str()));
  return table;
}

// Takes ownership of `raw`, which must not be null: its domain is read unconditionally.
std::unexpected<Error> service_failure(GError* raw) {
  std::unique_ptr<GError, ErrorFree> error(raw);
  // D-Bus and I/O errors and a locked keyring mean that the service can't be used now; everything
  // else counts as internal.
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  return std::unexpected(
      Error(unreachable ? ErrorCode::kUnavailable : ErrorCode::kInternal, error->message));
}

// The shared connection to the service with a session open for passing secrets.
Result<std::unique_ptr<SecretService, ServiceUnref>> connect() {
  GError* error = nullptr;
  // The call hands over a reference, which the returned pointer gives back.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return service_failure(error);
  return std::unique_ptr<SecretService, ServiceUnref>(service);
}

}  // namespace

Status write_secret(std::string_view service_name, std::string_view name, std::string_view bytes) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  const std::string service_text(service_name);
  const std::string name_text(name);
  const std::string label = name_text + "." + service_text;
  // The length is passed explicitly, so the secret may contain NUL bytes.
  std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(
      bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"));
  GError* error = nullptr;
  Attributes attributes = attributes_of(service_text, name_text);
  // An entry with the same attributes in the default collection is updated, so writing twice
  // leaves one entry.
  if (!secret_service_store_sync(service->get(), entry_schema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                 &error)) {
    return service_failure(error);
  }
  return {};
}

Result<std::string> read_secret(std::string_view service_name, std::string_view name) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  GError* error = nullptr;
  // The table points into these strings, so they outlive it.
  const std::string service_text(service_name);
  const std::string name_text(name);
  Attributes attributes = attributes_of(service_text, name_text);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_service_lookup_sync(service->get(), entry_schema(), attributes.get(), nullptr, &error));
  // Null comes back both on failure and when nothing matches. The error has to be checked first,
  // or a failed lookup would be reported as a missing entry.
  if (error != nullptr) return service_failure(error);
  if (!value) return fail(ErrorCode::kNotFound, "no entry {}", name);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Copied by length, before `value` releases the bytes.
  return std::string(bytes, length);
}

Status delete_secret(std::string_view service_name, std::string_view name) {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  GError* error = nullptr;
  // The table points into these strings, so they outlive it.
  const std::string service_text(service_name);
  const std::string name_text(name);
  Attributes attributes = attributes_of(service_text, name_text);
  // The return value is also false when nothing matched, so only `error` decides: deleting an
  // absent entry succeeds.
  secret_service_clear_sync(service->get(), entry_schema(), attributes.get(), nullptr, &error);
  if (error != nullptr) return service_failure(error);
  return {};
}

}  // namespace kendrivel::platform
