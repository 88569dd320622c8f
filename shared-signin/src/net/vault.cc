#include "shared-signin/src/net/vault.h"

#include <libsecret/secret.h>

#include <memory>

#include "shared-signin/src/net/signin_settings.h"

namespace lumora::shared_signin {

namespace {

// Matching ignores the schema name, so every shell finds the same item.
const SecretSchema* vault_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

std::unexpected<std::string> failure(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(text));
}

std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes_of(const SharedVault& vault) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(vault.service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(vault.account.c_str()));
  return {table, &g_hash_table_unref};
}

// A read opens no session (its key exchange is the dearest step of a start
// with no record) until there is a secret to load; a store needs one.
std::expected<GRef<SecretService>, std::string> open_service(SecretServiceFlags flags = SECRET_SERVICE_OPEN_SESSION) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(flags, nullptr, &error);
  if (service == nullptr) return failure(error, "the secret service cannot be reached");
  return GRef<SecretService>(service);
}

// The default collection, unlocked (the store may ask the user); none when
// there is no default collection at all.
std::expected<GRef<SecretCollection>, std::string> open_default_collection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) return failure(error, "the default collection cannot be read");
  GRef<SecretCollection> owned(collection);
  if (collection != nullptr && secret_collection_get_locked(collection)) {
    GList objects = {collection, nullptr, nullptr};
    secret_service_unlock_sync(service, &objects, nullptr, nullptr, &error);
    if (error != nullptr) return failure(error, "the keyring is locked");
    if (secret_collection_get_locked(collection)) {
      return std::unexpected<std::string>("the keyring is locked");
    }
  }
  return owned;
}

// The matching items of the default collection; an item that stays locked is
// an error, so a locked entry is never taken for a missing one.
std::expected<void, std::string> find_items(const SharedVault& vault, SecretCollection* collection,
                                            ItemList& found) {
  auto attributes = attributes_of(vault);
  GError* error = nullptr;
  const int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  found.items = secret_collection_search_sync(collection, vault_schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, &error);
  if (error != nullptr) return failure(error, "the credential store cannot be searched");
  for (GList* node = found.items; node != nullptr; node = node->next) {
    if (secret_item_get_locked(SECRET_ITEM(node->data))) {
      return std::unexpected<std::string>("the credential entry is locked");
    }
  }
  return {};
}

}  // namespace

SharedVault SharedVault::create() { return SharedVault{signin_settings().credential_service, "shared"}; }

std::expected<std::optional<std::string>, std::string> SharedVault::read_secret() const {
  auto service = open_service(SECRET_SERVICE_NONE);
  if (!service) return std::unexpected(service.error());
  auto collection = open_default_collection(service->get());
  if (!collection) return std::unexpected(collection.error());
  if (*collection == nullptr) return std::optional<std::string>();
  ItemList found;
  if (auto searched = find_items(*this, collection->get(), found); !searched) {
    return std::unexpected(searched.error());
  }
  if (found.items == nullptr) return std::optional<std::string>();
  auto* item = SECRET_ITEM(found.items->data);
  GError* error = nullptr;
  if (!secret_service_ensure_session_sync(service->get(), nullptr, &error)) {
    return failure(error, "the secret service cannot be reached");
  }
  if (!secret_item_load_secret_sync(item, nullptr, &error)) {
    return failure(error, "the credential secret cannot be read");
  }
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) {
    return std::unexpected<std::string>("the credential secret cannot be read");
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(secret));
}

std::expected<std::optional<SharedRecord>, std::string> SharedVault::load() const {
  auto secret = read_secret();
  if (!secret) return std::unexpected(secret.error());
  if (!secret->has_value()) return std::optional<SharedRecord>();
  return read_shared_record(**secret);
}

std::expected<void, std::string> SharedVault::store(const std::string& text) const {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto collection = open_default_collection(service->get());
  if (!collection) return std::unexpected(collection.error());
  ItemList found;
  if (*collection != nullptr) {
    if (auto searched = find_items(*this, collection->get(), found); !searched) {
      return std::unexpected(searched.error());
    }
  }
  GError* error = nullptr;
  if (found.items == nullptr) {
    // Creates the default collection too when there is none yet.
    auto attributes = attributes_of(*this);
    const gboolean stored = secret_password_storev_sync(
        vault_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, "Pelko shared sign-in",
        text.c_str(), nullptr, &error);
    if (error != nullptr || !stored) return failure(error, "the credential cannot be stored");
    return {};
  }
  // Replace the secret in place, so a reader sees the old text or the new one.
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  const gboolean replaced =
      secret_item_set_secret_sync(SECRET_ITEM(found.items->data), value, nullptr, &error);
  secret_value_unref(value);
  if (error != nullptr || !replaced) return failure(error, "the credential cannot be stored");
  // Items that match the same pair besides it would shadow the new text.
  for (GList* node = found.items->next; node != nullptr; node = node->next) {
    if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error)) {
      return failure(error, "the credential cannot be stored");
    }
  }
  return {};
}

std::expected<void, std::string> SharedVault::clear() const {
  auto service = open_service();
  if (!service) return std::unexpected(service.error());
  auto collection = open_default_collection(service->get());
  if (!collection) return std::unexpected(collection.error());
  if (*collection == nullptr) return {};
  ItemList found;
  if (auto searched = find_items(*this, collection->get(), found); !searched) {
    return std::unexpected(searched.error());
  }
  for (GList* node = found.items; node != nullptr; node = node->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error)) {
      return failure(error, "the credential cannot be deleted");
    }
  }
  return {};
}

}  // namespace lumora::shared_signin
