#include "ZephraCodeKit/Settings/KeychainSecretStore.h"

#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <type_traits>

#include <dlfcn.h>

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

// libsecret and the GLib stack under it (a dozen libraries with their own
// constructors) are loaded on the first use of the keyring, not at every
// start of the command-line agent, which mostly never asks it.
struct SecretLibrary {
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_hash_table_new) tableNew = nullptr;
    decltype(&g_hash_table_insert) tableInsert = nullptr;
    decltype(&g_hash_table_unref) tableUnref = nullptr;
    decltype(&g_str_hash) stringHash = nullptr;
    decltype(&g_str_equal) stringEqual = nullptr;
    decltype(&g_io_error_quark) ioErrorQuark = nullptr;
    decltype(&g_dbus_error_quark) dbusErrorQuark = nullptr;
    decltype(&secret_service_get_sync) serviceGet = nullptr;
    decltype(&secret_service_lookup_sync) lookup = nullptr;
    decltype(&secret_service_store_sync) store = nullptr;
    decltype(&secret_service_clear_sync) clear = nullptr;
    decltype(&secret_value_new) valueNew = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    std::string failure; // why it could not be loaded; empty when it was
};

const SecretLibrary& secretLibrary()
{
    static const SecretLibrary library = [] {
        SecretLibrary loaded;
        // Never unloaded: GLib's types cannot be registered twice.
        void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = ::dlerror();
            loaded.failure = reason ? reason : "libsecret-1.so.0 cannot be loaded";
            return loaded;
        }
        auto bind = [&](auto& function, const char* name) {
            // dlsym on the handle searches libsecret and the libraries it loaded.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            if (!function && loaded.failure.empty())
                loaded.failure = std::string("libsecret-1.so.0 lacks ") + name;
        };
        bind(loaded.errorFree, "g_error_free");
        bind(loaded.objectUnref, "g_object_unref");
        bind(loaded.tableNew, "g_hash_table_new");
        bind(loaded.tableInsert, "g_hash_table_insert");
        bind(loaded.tableUnref, "g_hash_table_unref");
        bind(loaded.stringHash, "g_str_hash");
        bind(loaded.stringEqual, "g_str_equal");
        bind(loaded.ioErrorQuark, "g_io_error_quark");
        bind(loaded.dbusErrorQuark, "g_dbus_error_quark");
        bind(loaded.serviceGet, "secret_service_get_sync");
        bind(loaded.lookup, "secret_service_lookup_sync");
        bind(loaded.store, "secret_service_store_sync");
        bind(loaded.clear, "secret_service_clear_sync");
        bind(loaded.valueNew, "secret_value_new");
        bind(loaded.valueGet, "secret_value_get");
        bind(loaded.valueUnref, "secret_value_unref");
        return loaded;
    }();
    if (!library.failure.empty())
        throw SecretStoreError::keychain(-1, "The Secret Service library is missing: " + library.failure);
    return library;
}

struct ErrorFree {
    void operator()(GError* error) const { secretLibrary().errorFree(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { secretLibrary().objectUnref(object); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { secretLibrary().tableUnref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secretLibrary().valueUnref(value); }
};

bool isUnreachable(const GError* error)
{
    if (error->domain == secretLibrary().ioErrorQuark())
        return true;
    if (error->domain != secretLibrary().dbusErrorQuark())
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
    SecretService* service = secretLibrary().serviceGet(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        fail(error);
    return std::unique_ptr<SecretService, ObjectUnref>(service);
}

std::unique_ptr<GHashTable, TableUnref> attributes(const std::string& service, const std::string& account)
{
    const auto& library = secretLibrary();
    std::unique_ptr<GHashTable, TableUnref> table(library.tableNew(library.stringHash, library.stringEqual));
    library.tableInsert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    library.tableInsert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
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
        secretLibrary().lookup(service.get(), &itemSchema(), query.get(), nullptr, &error));
    if (error)
        fail(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secretLibrary().valueGet(value.get(), &length);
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
        secretLibrary().valueNew(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label = m_service + ": " + name;
    GError* error = nullptr;
    if (!secretLibrary().store(service.get(), &itemSchema(), query.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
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
    if (!secretLibrary().clear(service.get(), &itemSchema(), query.get(), nullptr, &error) && error)
        fail(error);
}

std::shared_ptr<SecretStore> SystemSecretStore::make()
{
    return std::make_shared<KeychainSecretStore>(AppLocations::current().keychainService);
}

} // namespace zephra
