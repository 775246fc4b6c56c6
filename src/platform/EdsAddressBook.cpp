// glib and libebook come first: Qt's keyword macros (signals, slots) clash with glib headers.
#include <libebook/libebook.h>

#include "platform/EdsAddressBook.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/UnicodeText.h"

namespace fildor {
namespace {

using Clock = std::chrono::steady_clock;

// One lookup on the service's thread. The work gets no client without access and returns none
// when the query failed.
struct Job {
    std::function<std::optional<std::vector<std::string>>(EBookClient*)> work;
    std::vector<std::string> result;
    bool done = false;
    bool abandoned = false;
};

// The contact's e-mail addresses in its own order.
void appendEmails(EContact* contact, std::vector<std::string>& out) {
    auto* emails = static_cast<GList*>(e_contact_get(contact, E_CONTACT_EMAIL));
    for (GList* item = emails; item; item = item->next) {
        const auto* address = static_cast<const char*>(item->data);
        if (address && *address) out.emplace_back(address);
    }
    g_list_free_full(emails, g_free);
}

// Runs a query; the contacts come back in the address book's order, or none when it failed.
std::optional<GSList*> contacts(EBookClient* client, EBookQuery* query) {
    gchar* sexp = e_book_query_to_string(query);
    e_book_query_unref(query);
    GSList* found = nullptr;
    GError* error = nullptr;
    const bool ok = e_book_client_get_contacts_sync(client, sexp, &found, nullptr, &error);
    g_free(sexp);
    if (!ok) {
        g_clear_error(&error);
        g_slist_free_full(found, g_object_unref);
        return std::nullopt;
    }
    return found;
}

}  // namespace

struct EdsAddressBook::Connection {
    explicit Connection(Options options) : options(std::move(options)) {}

    const Options options;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> jobs;
    bool stopping = false;
    bool finished = false;

    // Touched only on the connection's own thread.
    GMainContext* context = nullptr;
    ESourceRegistry* registry = nullptr;
    EClient* client = nullptr;
    std::optional<Clock::time_point> failedAt;

    std::vector<std::string> submit(decltype(Job::work) work) {
        auto job = std::make_shared<Job>();
        job->work = std::move(work);
        std::unique_lock lock(mutex);
        if (stopping) return {};
        jobs.push_back(job);
        changed.notify_all();
        if (!changed.wait_for(lock, options.deadline, [&] { return job->done; })) {
            job->abandoned = true;
            return {};
        }
        return job->result;
    }

    void run() {
        context = g_main_context_new();
        // Signals of the registry and the client go to this thread's own context, never to the
        // default context that Qt's event loop runs on the main thread.
        g_main_context_push_thread_default(context);
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping) break;
                job = jobs.front();
                jobs.pop_front();
                if (job->abandoned) continue;
            }
            std::optional<std::vector<std::string>> result;
            if (EClient* book = connected()) {
                result = job->work(E_BOOK_CLIENT(book));
                // The service went away: the next lookup connects again.
                if (!result) disconnect();
            }
            {
                std::lock_guard lock(mutex);
                job->result = result.value_or(std::vector<std::string>{});
                job->done = true;
            }
            changed.notify_all();
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        disconnect();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        std::lock_guard lock(mutex);
        finished = true;
        for (auto& job : jobs) job->done = true;
        changed.notify_all();
    }

    EClient* connected() {
        if (client) return client;
        if (failedAt && Clock::now() - *failedAt < options.retryAfter) return nullptr;
        GError* error = nullptr;
        if (!registry) registry = e_source_registry_new_sync(nullptr, &error);
        g_clear_error(&error);
        ESource* source = registry ? e_source_registry_ref_source(registry, options.sourceId.c_str()) : nullptr;
        if (source) {
            // (guint32)-1 opens the book without waiting for a remote back end to come online; 0
            // would wait for ever, any other value waits that long for a local book that never
            // reports itself online. A slow service is bounded by the lookup's own deadline.
            client = e_book_client_connect_sync(source, static_cast<guint32>(-1), nullptr, &error);
            g_clear_error(&error);
            g_object_unref(source);
        }
        if (!client) failedAt = Clock::now();
        return client;
    }

    void disconnect() {
        if (client) g_object_unref(client);
        client = nullptr;
        if (registry) g_object_unref(registry);
        registry = nullptr;
    }
};

EdsAddressBook::EdsAddressBook(Options options) : connection_(std::make_shared<Connection>(std::move(options))) {
    // The thread keeps its state alive: a call stuck in the service outlives this object harmlessly.
    std::thread([connection = connection_] { connection->run(); }).detach();
}

EdsAddressBook::~EdsAddressBook() {
    std::unique_lock lock(connection_->mutex);
    connection_->stopping = true;
    connection_->changed.notify_all();
    connection_->changed.wait_for(lock, connection_->options.deadline, [&] { return connection_->finished; });
}

bool EdsAddressBook::available() {
    const auto answer = connection_->submit(
        [](EBookClient*) -> std::optional<std::vector<std::string>> { return std::vector<std::string>{"ja"}; });
    return !answer.empty();
}

std::vector<std::string> EdsAddressBook::emailsForOrganization(std::string_view organization) {
    const auto trimmed = text::trimSpaces(text::fromUtf8(organization));
    if (text::graphemeCount(trimmed) <= 2) return {};
    const std::string query = text::toUtf8(text::lower(trimmed));
    return connection_->submit([query](EBookClient* client) -> std::optional<std::vector<std::string>> {
        const auto found = contacts(client, e_book_query_field_exists(E_CONTACT_EMAIL));
        if (!found) return std::nullopt;
        std::vector<std::string> result;
        for (GSList* item = *found; item && result.size() <= 2; item = item->next) {
            auto* contact = E_CONTACT(item->data);
            const char* org = static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_ORG));
            const std::string name = org ? text::lowerUtf8(org) : std::string();
            const bool matches = name.find(query) != std::string::npos ||
                                 (!name.empty() && query.find(name) != std::string::npos);
            if (matches) appendEmails(contact, result);
        }
        g_slist_free_full(*found, g_object_unref);
        return result;
    });
}

std::vector<std::string> EdsAddressBook::emailsMatchingName(std::string_view name) {
    const auto trimmed = text::trimSpaces(text::fromUtf8(name));
    if (text::graphemeCount(trimmed) <= 1) return {};
    const std::string wanted = text::toUtf8(trimmed);
    return connection_->submit([wanted](EBookClient* client) -> std::optional<std::vector<std::string>> {
        // Built through the query API, which quotes the name: it can never change the query.
        EBookQuery* query = e_book_query_orv(
            e_book_query_field_test(E_CONTACT_FULL_NAME, E_BOOK_QUERY_CONTAINS, wanted.c_str()),
            e_book_query_field_test(E_CONTACT_NICKNAME, E_BOOK_QUERY_CONTAINS, wanted.c_str()), nullptr);
        const auto found = contacts(client, query);
        if (!found) return std::nullopt;
        std::vector<std::string> result;
        for (GSList* item = *found; item && result.size() < 3; item = item->next) {
            appendEmails(E_CONTACT(item->data), result);
        }
        if (result.size() > 3) result.resize(3);
        g_slist_free_full(*found, g_object_unref);
        return result;
    });
}

}  // namespace fildor
