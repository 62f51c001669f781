#include "ZephraCodeKit/Settings/KeychainSecretStore.h"

#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <libsecret/secret.h>

#include <memory>

namespace zephra {

namespace {

// Matching on the two attributes alone (not on the schema name) finds the
// items that secret-tool and other programs store under the same names.
const SecretSchema& itemSchema()
{
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

bool isUnreachable(const GError* error)
{
    if (error->domain == G_IO_ERROR)
        return true;
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_ADDRESS_IN_USE:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void fail(GError* raw)
{
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!error)
        throw SecretStoreError::keychain(-1);
    std::string message = error->message ? error->message : "";
    if (isUnreachable(error.get()))
        message = "No Secret Service answered (is a keyring such as gnome-keyring running?): " + message;
    throw SecretStoreError::keychain(error->code, message.empty() ? std::nullopt : std::optional(message));
}

// The shared proxy of the session bus (libsecret keeps one per process).
std::unique_ptr<SecretService, ObjectUnref> openService()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        fail(error);
    return std::unique_ptr<SecretService, ObjectUnref>(service);
}

std::unique_ptr<GHashTable, TableUnref> attributes(const std::string& service, const std::string& account)
{
    std::unique_ptr<GHashTable, TableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(std::string service)
    : m_service(std::move(service))
{
}

std::optional<std::string> KeychainSecretStore::read(std::string_view account) const
{
    auto service = openService();
    std::string name(account);
    auto query = attributes(m_service, name);
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_service_lookup_sync(service.get(), &itemSchema(), query.get(), nullptr, &error));
    if (error)
        fail(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    if (!utf8::isValid(secret))
        return std::nullopt;
    return secret;
}

void KeychainSecretStore::write(std::string_view secret, std::string_view account)
{
    auto service = openService();
    std::string name(account);
    auto query = attributes(m_service, name);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label = m_service + ": " + name;
    GError* error = nullptr;
    if (!secret_service_store_sync(service.get(), &itemSchema(), query.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            value.get(), nullptr, &error))
        fail(error);
}

void KeychainSecretStore::remove(std::string_view account)
{
    auto service = openService();
    std::string name(account);
    auto query = attributes(m_service, name);
    GError* error = nullptr;
    // False without an error: there was nothing to remove.
    if (!secret_service_clear_sync(service.get(), &itemSchema(), query.get(), nullptr, &error) && error)
        fail(error);
}

std::shared_ptr<SecretStore> SystemSecretStore::make()
{
    return std::make_shared<KeychainSecretStore>(AppLocations::current().keychainService);
}

} // namespace zephra
