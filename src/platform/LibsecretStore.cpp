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
// own synchronous calls do, so that a time limit can cancel it.
SecretLookup lookUp(const std::string& service, const std::string& account,
                    std::optional<std::chrono::milliseconds> answerTime) {
    std::unique_ptr<GMainContext, ContextFree> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    GCancellable* cancellable = g_cancellable_new();
    struct Outcome {
        bool done = false;
        gchar* secret = nullptr;
        GError* error = nullptr;
    } outcome;
    secret_password_lookup(
        keySchema(), cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* found = static_cast<Outcome*>(data);
            found->secret = secret_password_lookup_finish(result, &found->error);
            found->done = true;
        },
        &outcome, "service", service.c_str(), "account", account.c_str(), nullptr);
    GSource* limit = nullptr;
    if (answerTime) {
        limit = g_timeout_source_new(static_cast<guint>(answerTime->count()));
        g_source_set_callback(
            limit,
            [](gpointer data) {
                g_cancellable_cancel(static_cast<GCancellable*>(data));
                return G_SOURCE_REMOVE;
            },
            cancellable, nullptr);
        g_source_attach(limit, context.get());
    }
    while (!outcome.done) g_main_context_iteration(context.get(), TRUE);
    if (limit) {
        g_source_destroy(limit);
        g_source_unref(limit);
    }
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context.get());

    ErrorPtr error(outcome.error);
    if (error) return {.secret = {}, .answered = !notAnswered(error.get())};
    if (!outcome.secret) return {};
    std::string text(outcome.secret);
    // The secret service hands out a non-pageable copy; wipe it before it goes back.
    secret_password_free(outcome.secret);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
    return {.secret = std::move(text)};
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
