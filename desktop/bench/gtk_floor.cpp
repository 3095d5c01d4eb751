// The floor of the second-launch benchmark: a GTK program that opens the display and ends.
#include <gtk/gtk.h>

int main() {
  return gtk_init_check(nullptr, nullptr) == TRUE ? 0 : 1;
}
