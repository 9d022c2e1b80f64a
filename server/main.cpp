#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::puts("mcp-brenvar-server 0.1.0");
    return 0;
  }
  std::fputs("usage: mcp-brenvar-server serve [--port N] [--data-dir DIR] [--demo]\n", stderr);
  return 2;
}
