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

std::string lookUp(const std::string& service, const std::string& account) {
    GError* rawError = nullptr;
    gchar* secret = secret_password_lookup_sync(keySchema(), nullptr, &rawError, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
    ErrorPtr error(rawError);
    if (error || !secret) return {};
    std::string text(secret);
    // The secret service hands out a non-pageable copy; wipe it before it goes back.
    secret_password_free(secret);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
    return text;
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service) : service_(std::move(service)) {}

std::string LibsecretStore::get(const std::string& account) { return lookUp(service_, account); }

std::function<std::string()> LibsecretStore::lookup(const std::string& account) {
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
