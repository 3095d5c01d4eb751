#include <cstdio>

int main() {
  std::puts("Taluvex: the window is not built yet.");
  return 0;
}
