#include <cstdio>

// Process entry; the command-line front end is wired in by the cli module.
int main() {
  std::fputs("vorla: the command-line front end is not built yet\n", stderr);
  return 1;
}
