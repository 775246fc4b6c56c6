// A Secret Service that never hands out a secret. It owns org.freedesktop.secrets on the session bus
// and, as the first argument says, either
//   (none)                  drops every call made to it, as a hung daemon looks to its callers
//                           (they wait for D-Bus's time-out);
//   --prompt                answers like a locked keyring: the item asked for is locked, and
//                           unlocking it needs a prompt, which is shown but never completes, as
//                           one the person leaves unanswered;
//   --leave-when-prompted   the same, but ends (leaves the bus) once its prompt is shown, as a
//                           keyring that crashes or is stopped during a read;
//   --leave-when-called     ends at the first call made to it, without an answer.
// Prints "ready" once it owns the name; SIGTERM ends it.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum class Way { dropCalls, prompt, leaveWhenPrompted, leaveWhenCalled };

struct Service {
    Way way = Way::dropCalls;
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
};

constexpr const char* kLockedItem = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* kPrompt = "/org/freedesktop/secrets/prompt/1";

bool is(GDBusMessage* call, const char* interface, const char* member) {
    const char* callInterface = g_dbus_message_get_interface(call);
    return callInterface && std::strcmp(callInterface, interface) == 0 &&
           std::strcmp(g_dbus_message_get_member(call), member) == 0;
}

// The answers libsecret's lookup needs to reach the prompt; everything else is refused, so that no
// call waits for a time-out.
GDBusMessage* answer(GDBusMessage* call) {
    if (is(call, "org.freedesktop.Secret.Service", "OpenSession")) {
        const char* algorithm = nullptr;
        GVariant* input = nullptr;
        g_variant_get(g_dbus_message_get_body(call), "(&sv)", &algorithm, &input);
        g_variant_unref(input);
        // Only the plain transfer: libsecret asks for encryption first and falls back to it.
        if (std::strcmp(algorithm, "plain") != 0)
            return g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                                   "only plain sessions");
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, g_variant_new("(vo)", g_variant_new_string(""),
                                                     "/org/freedesktop/secrets/session/1"));
        return reply;
    }
    if (is(call, "org.freedesktop.Secret.Service", "SearchItems")) {
        const char* locked[] = {kLockedItem};
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0),
                                                     g_variant_new_objv(locked, 1)));
        return reply;
    }
    if (is(call, "org.freedesktop.Secret.Service", "Unlock")) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, g_variant_new("(@aoo)", g_variant_new_objv(nullptr, 0), kPrompt));
        return reply;
    }
    if (is(call, "org.freedesktop.Secret.Prompt", "Prompt")) {
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, g_variant_new("()"));
        return reply;
    }
    return g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.UnknownMethod", "not offered");
}

struct Call {
    Service* service;
    GDBusMessage* message;
};

// On the main loop: filters run on GDBus's own thread, which must not be held up.
gboolean handle(gpointer data) {
    auto* call = static_cast<Call*>(data);
    if (call->service->way == Way::leaveWhenCalled) {
        g_main_loop_quit(call->service->loop);
        g_object_unref(call->message);
        delete call;
        return G_SOURCE_REMOVE;
    }
    GDBusMessage* reply = answer(call->message);
    g_dbus_connection_send_message(call->service->bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    const bool prompted = is(call->message, "org.freedesktop.Secret.Prompt", "Prompt");
    g_object_unref(reply);
    if (prompted && call->service->way == Way::leaveWhenPrompted) {
        g_dbus_connection_flush_sync(call->service->bus, nullptr, nullptr);
        g_main_loop_quit(call->service->loop);
    }
    g_object_unref(call->message);
    delete call;
    return G_SOURCE_REMOVE;
}

GDBusMessage* takeCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto* service = static_cast<Service*>(data);
    if (service->way == Way::dropCalls) {
        g_object_unref(message);
        return nullptr;
    }
    g_idle_add(handle, new Call{service, message});
    return nullptr;
}

int fail(const char* what, GError* error) {
    std::fprintf(stderr, "silent secret service: %s: %s\n", what, error ? error->message : "refused");
    if (error) g_error_free(error);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Service service;
    const std::string way = argc > 1 ? argv[1] : "";
    if (way == "--prompt") {
        service.way = Way::prompt;
    } else if (way == "--leave-when-prompted") {
        service.way = Way::leaveWhenPrompted;
    } else if (way == "--leave-when-called") {
        service.way = Way::leaveWhenCalled;
    } else if (!way.empty()) {
        return fail("unknown argument", nullptr);
    }
    GError* error = nullptr;
    service.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!service.bus) return fail("no session bus", error);
    service.loop = g_main_loop_new(nullptr, FALSE);
    g_dbus_connection_add_filter(service.bus, takeCalls, &service, nullptr);
    // DBUS_NAME_FLAG_DO_NOT_QUEUE: own it now or fail.
    GVariant* reply = g_dbus_connection_call_sync(
        service.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) return fail("cannot ask for the name", error);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) return fail("the name is taken", nullptr);  // 1: DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    std::puts("ready");
    std::fflush(stdout);
    g_main_loop_run(service.loop);
    return 0;
}
