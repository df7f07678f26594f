// Feeds every file of the given corpus folders through the fuzzer's property,
// so that the normal test run keeps the seeds passing.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "round_trip.h"

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> seeds;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (entry.is_regular_file()) seeds.push_back(entry.path());
    }
  }
  // Sorting by path fixes the replay order, because directory_iterator yields entries in no set
  // order; only regular files directly inside each folder are gathered.
  std::sort(seeds.begin(), seeds.end());
  if (seeds.empty()) {
    std::fprintf(stderr, "no seed files found\n");
    return 1;
  }
  int failures = 0;
  int accepted = 0;
  for (const auto& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Counts the seeds days_from_json accepts; a refused seed still passes, since round_trip_fault
    // returns empty for any text it cannot read.
    accepted += ostrel::days_from_json(bytes.str()).has_value();
    const std::string fault = ostrel::round_trip_fault(bytes.str());
    if (!fault.empty()) {
      std::fprintf(stderr, "%s: %s\n", seed.filename().c_str(), fault.c_str());
      ++failures;
    }
  }
  std::printf("%zu seeds replayed, %d accepted, %d failed the round trip\n", seeds.size(), accepted,
              failures);
  // Exit status is 1 if any seed broke the round trip, as it is when no seed was found.
  return failures == 0 ? 0 : 1;
}
