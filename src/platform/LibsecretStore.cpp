// glib and libsecret come first: Qt's keyword macros (signals, slots) clash with glib headers.
#include <libsecret/secret.h>

#include "platform/LibsecretStore.h"

#include <memory>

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

// The service did not answer: its D-Bus calls ran out of time, it went away in the middle of one,
// or our own answer time ran out (the only thing that cancels a read).
bool notAnswered(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

struct ContextFree {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// The asynchronous lookup run to its end on a main context of this thread's own, as libsecret's
// own synchronous calls do, so that a time limit can cancel it. Each read opens the service anew
// rather than through libsecret's shared one: that one follows the service's owner only on the
// context it was made on, so after a keyring restarted it would go on asking the one that is gone.
SecretLookup lookUp(const std::string& service, const std::string& account,
                    std::optional<std::chrono::milliseconds> answerTime) {
    std::unique_ptr<GMainContext, ContextFree> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    struct Read {
        const std::string& service;
        const std::string& account;
        GCancellable* cancellable = g_cancellable_new();
        SecretService* secrets = nullptr;
        SecretValue* value = nullptr;
        GError* error = nullptr;
        bool done = false;
    } read{service, account};
    secret_service_open(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, read.cancellable,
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
                read->secrets, keySchema(), attributes, read->cancellable,
                [](GObject*, GAsyncResult* looked, gpointer data) {
                    auto* read = static_cast<Read*>(data);
                    read->value = secret_service_lookup_finish(read->secrets, looked, &read->error);
                    read->done = true;
                },
                read);
            g_hash_table_unref(attributes);
        },
        &read);
    GSource* limit = nullptr;
    if (answerTime) {
        limit = g_timeout_source_new(static_cast<guint>(answerTime->count()));
        g_source_set_callback(
            limit,
            [](gpointer data) {
                g_cancellable_cancel(static_cast<GCancellable*>(data));
                return G_SOURCE_REMOVE;
            },
            read.cancellable, nullptr);
        g_source_attach(limit, context.get());
    }
    while (!read.done) g_main_context_iteration(context.get(), TRUE);
    if (limit) {
        g_source_destroy(limit);
        g_source_unref(limit);
    }
    if (read.secrets) g_object_unref(read.secrets);
    g_object_unref(read.cancellable);
    g_main_context_pop_thread_default(context.get());

    ErrorPtr error(read.error);
    if (error) return {.secret = {}, .answered = !notAnswered(error.get())};
    if (!read.value) return {};
    // The service hands out a non-pageable copy, wiped when the value goes.
    const gchar* text = secret_value_get_text(read.value);
    std::string secret = text ? std::string(text) : std::string();
    secret_value_unref(read.value);
    if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) return {};
    return {.secret = std::move(secret)};
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service, std::optional<std::chrono::milliseconds> answerTime)
    : service_(std::move(service)), answerTime_(answerTime) {}

std::string LibsecretStore::get(const std::string& account) { return lookUp(service_, account, answerTime_).secret; }

std::function<SecretLookup()> LibsecretStore::lookup(const std::string& account) {
    return [service = service_, account, answerTime = answerTime_] { return lookUp(service, account, answerTime); };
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
