// Stands for the desktop's file manager on the session bus: records every call of
// org.freedesktop.FileManager1 as one JSON line {"method": ..., "items": [...]} and answers it.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Each call is handled on the main loop: on_call turns the method name and the URI list into one
// line, appends it to the log named on the command line, and then replies. main registers the
// object before it asks for the bus name, so a caller that waits for the name finds the object in
// place. The loop runs until the process is ended from outside. GIO checks incoming calls against
// this description, so on_call can count on an array of strings as the first parameter.
const char* const interface_xml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowItemProperties'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const char* log_path = static_cast<const char*>(data);
  GVariant* uris = g_variant_get_child_value(parameters, 0);
  std::string line = "{\"method\": " + json_string(method) + ", \"items\": [";
  gsize count = 0;
  // The array is newly allocated but its strings still belong to uris, so g_free releases the
  // array alone, and uris must stay referenced until the line is built.
  const gchar** items = g_variant_get_strv(uris, &count);
  for (gsize index = 0; index < count; ++index) line += (index > 0 ? ", " : "") + json_string(items[index]);
  line += "]}\n";
  g_free(static_cast<gpointer>(items));
  g_variant_unref(uris);
  // The log is closed before the reply goes out, so a caller that has its answer can already read
  // the line.
  if (FILE* log = std::fopen(log_path, "a")) {
    std::fputs(line.c_str(), log);
    std::fclose(log);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
  static const GDBusInterfaceVTable table = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &table,
                                    argv[1], nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                               nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
