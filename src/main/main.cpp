#include <cstdio>

int main() {
  std::puts("正在啟動 MCP Brenvar 桌面應用程式...");
  std::fflush(stdout);
  return 0;
}
