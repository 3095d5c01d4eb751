// The floor a later launch is measured against: a program linked against GIO alone, which is
// all a later launch needs, that ends at once.
#include <gio/gio.h>

int main() {
  return g_application_id_is_valid("com.taluvex.desktop") != FALSE ? 0 : 1;
}
