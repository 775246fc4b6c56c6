// A Secret Service that never answers: it owns org.freedesktop.secrets on the session bus and drops
// every call made to it, as a keyring waiting for its unlock prompt or a hung daemon looks to its
// callers (they wait for D-Bus's time-out). Prints "ready" once it owns the name; SIGTERM ends it.
#include <gio/gio.h>

#include <cstdio>

namespace {

GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

int fail(const char* what, GError* error) {
    std::fprintf(stderr, "silent secret service: %s: %s\n", what, error ? error->message : "refused");
    if (error) g_error_free(error);
    return 1;
}

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail("no session bus", error);
    g_dbus_connection_add_filter(bus, dropCalls, nullptr, nullptr);
    // DBUS_NAME_FLAG_DO_NOT_QUEUE: own it now or fail.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) return fail("cannot ask for the name", error);
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) return fail("the name is taken", nullptr);  // 1: DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    std::puts("ready");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
