// How long serving the embedded web client costs: decodes every entry of the
// compiled-in asset table, many times over, and prints the median round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/asset_store.hpp"

// Gathers paths and compressed sizes once, then times passes that fetch each path through find, so
// a figure covers the lookup as well as the decoding; a listed path that is not found ends the run
// with status 1.
int main() {
  constexpr int kRounds = 50;
  const auto& store = brenvar::AssetStore::embedded();

  std::vector<std::string> paths;
  std::size_t compressed = 0;
  for (const auto& entry : store.entries()) {
    paths.emplace_back(entry.path);
    compressed += entry.compressed_size;
  }

  std::vector<double> rounds_ms;
  std::size_t decoded = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Starts over each round, so the printed total is the size of one pass, not of 50.
    decoded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : paths) {
      const auto asset = store.find(path);
      if (!asset) {
        std::fprintf(stderr, "asset_decode: %s is listed but not found\n", path.c_str());
        return 1;
      }
      decoded += asset->body.size();
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    rounds_ms.push_back(took.count());
  }

  std::sort(rounds_ms.begin(), rounds_ms.end());
  // With 50 sorted rounds the index is 25, the upper of the two middle values.
  std::printf("asset decode: %zu assets, %zu bytes compressed -> %zu bytes, median %.2f ms per full pass (%d passes)\n",
              paths.size(), compressed, decoded, rounds_ms[rounds_ms.size() / 2], kRounds);
  return 0;
}
