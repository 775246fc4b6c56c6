// glib and libsecret come first: Qt's keyword macros (signals, slots) clash with glib headers.
#include <libsecret/secret.h>

#include "platform/LibsecretStore.h"

#include <memory>
#include <optional>

namespace fildor {
namespace {

// Our own schema; only the two attributes identify an item. The schema name is stored as the
// item's "xdg:schema" attribute, so other programs' items never match.
const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        "de.korvanteum.fildor.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The service did not answer: its D-Bus calls ran out of time, or it went away in the middle of one.
bool notAnswered(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

struct ContextFree {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The unique bus name that owns the Secret Service's name now; absent when none does or the bus
// cannot be asked. Asks the bus itself, which always answers at once.
std::optional<std::string> serviceOwner(GDBusConnection* bus) {
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return std::nullopt;
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string name = owner;
    g_variant_unref(reply);
    return name;
}

// The asynchronous lookup run to its end on a main context of this thread's own, as libsecret's
// own synchronous calls do. It has no time limit: an unlock prompt may be answered minutes later.
// Each read opens the service anew rather than through libsecret's shared one: that one follows
// the service's owner only on the context it was made on, so after a keyring restarted it would
// go on asking the one that is gone.
SecretLookup lookUp(const std::string& service, const std::string& account) {
    // A service that leaves the bus in the middle of a read ends it without an error: libsecret
    // takes an unlock prompt whose service went away for one the person dismissed. Whether the one
    // asked is still there tells that apart from a keyring without the key.
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    const std::optional<std::string> askedOwner = serviceOwner(bus.get());
    std::unique_ptr<GMainContext, ContextFree> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    struct Read {
        const std::string& service;
        const std::string& account;
        SecretService* secrets = nullptr;
        SecretValue* value = nullptr;
        GError* error = nullptr;
        bool done = false;
        bool wentAway = false;
    } read{service, account};
    // libsecret may never end a read whose service left while its unlock prompt was shown: the
    // read ends here when the connection that was asked leaves the bus.
    guint watch = 0;
    if (askedOwner) {
        watch = g_bus_watch_name_on_connection(
            bus.get(), askedOwner->c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* read = static_cast<Read*>(data);
                read->wentAway = true;
                read->done = true;
            },
            &read, nullptr);
    }
    secret_service_open(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* read = static_cast<Read*>(data);
            read->secrets = secret_service_open_finish(result, &read->error);
            if (!read->secrets) {
                read->done = true;
                return;
            }
            GHashTable* attributes = secret_attributes_build(keySchema(), "service", read->service.c_str(), "account",
                                                             read->account.c_str(), nullptr);
            secret_service_lookup(
                read->secrets, keySchema(), attributes, nullptr,
                [](GObject*, GAsyncResult* looked, gpointer data) {
                    auto* read = static_cast<Read*>(data);
                    read->value = secret_service_lookup_finish(read->secrets, looked, &read->error);
                    read->done = true;
                },
                read);
            g_hash_table_unref(attributes);
        },
        &read);
    while (!read.done) g_main_context_iteration(context.get(), TRUE);
    if (watch) g_bus_unwatch_name(watch);
    g_main_context_pop_thread_default(context.get());
    if (read.wentAway && !read.value && !read.error) {
        // libsecret's calls still hold `read`: they stay on this context, which nothing runs again.
        (void)context.release();
        return {.secret = {}, .answered = false};
    }
    if (read.secrets) g_object_unref(read.secrets);

    ErrorPtr error(read.error);
    if (!read.value) {
        if (read.wentAway || (askedOwner && serviceOwner(bus.get()) != askedOwner))
            return {.secret = {}, .answered = false};
        return {.secret = {}, .answered = !(error && notAnswered(error.get()))};
    }
    // The service hands out a non-pageable copy, wiped when the value goes.
    const gchar* text = secret_value_get_text(read.value);
    std::string secret = text ? std::string(text) : std::string();
    secret_value_unref(read.value);
    if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) return {};
    return {.secret = std::move(secret)};
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service) : service_(std::move(service)) {}

std::string LibsecretStore::get(const std::string& account) { return lookUp(service_, account).secret; }

std::function<SecretLookup()> LibsecretStore::lookup(const std::string& account) {
    return [service = service_, account] { return lookUp(service, account); };
}

bool LibsecretStore::set(const std::string& account, const std::string& secret) {
    GError* rawError = nullptr;
    if (secret.empty()) {
        // Returns false without an error when there was nothing to remove: that is success too.
        secret_password_clear_sync(keySchema(), nullptr, &rawError, "service", service_.c_str(), "account",
                                   account.c_str(), nullptr);
        ErrorPtr error(rawError);
        return !error;
    }
    // Storing with the same attributes replaces the existing item in the same call, so a failed
    // store never leaves the account without its previous secret.
    const std::string label = "Fildor: " + account;
    const gboolean stored =
        secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &rawError, "service", service_.c_str(), "account", account.c_str(), nullptr);
    ErrorPtr error(rawError);
    return stored && !error;
}

}  // namespace fildor
