// Runs a fuzz target without libFuzzer (the g++ builds): every seed, then `-runs=N` mutations of
// them (byte flips, insertions, deletions, copies, splices and JSON-ish tokens) from `-seed=S`.
// Takes libFuzzer's command line; a directory argument means its files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Drives the target linked with it: main gathers the seed files into a pool, runs each one
// unchanged, then repeatedly copies a pool entry, mutates the copy and runs that. Some mutants go
// back into the pool, so later ones build on earlier ones. The target's return value is ignored; a
// failure shows only as the process ending before the last line is printed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Mutate(std::string& s, const std::vector<std::string>& pool, std::mt19937_64& rng) {
  static const char* tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "-1", "0", "2147483648",
                                 "1e309", "\\u0000", "\\ud800", "%", "%zz", "&", "=", "+", "\xff", "\xc3\x28"};
  // An empty range gives 0, which keeps the modulo from dividing by zero.
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), static_cast<char>(rng())); break;
      case 2:
        if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8));
        break;
      case 3:
        if (!s.empty()) {
          // The length stays within what is left after from: in 10 bytes with from at 7, it is 1
          // to 3.
          size_t from = pick(s.size()), len = 1 + pick(std::min<size_t>(s.size() - from, 64));
          s.insert(pick(s.size() + 1), s.substr(from, len));
        }
        break;
      case 4: {
        const std::string& other = pool[pick(pool.size())];
        if (!other.empty()) s = s.substr(0, pick(s.size() + 1)) + other.substr(pick(other.size()));
        break;
      }
      default: s.insert(pick(s.size() + 1), tokens[pick(sizeof tokens / sizeof *tokens)]); break;
    }
  }
  // Copies and splices can grow an input again each time it comes from the pool, so its size is
  // capped.
  if (s.size() > 65536) s.resize(65536);
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  uint64_t seed = 1;
  std::vector<std::string> pool;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-runs=", 0) == 0) runs = std::atol(a.c_str() + 6);
    else if (a.rfind("-seed=", 0) == 0) seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    else if (!a.empty() && a[0] == '-') continue;  // other libFuzzer flags
    else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) pool.push_back(ReadAll(e.path()));
    } else {
      pool.push_back(ReadAll(a));
    }
  }
  for (const auto& input : pool) Run(input);
  // Without seeds, one empty input gives the mutations a start and keeps the modulo below from
  // dividing by zero.
  if (pool.empty()) pool.emplace_back();
  // One generator makes all the choices, so a seed repeats its inputs when the pool starts in the
  // same order.
  std::mt19937_64 rng(seed);
  for (long i = 0; i < runs; ++i) {
    std::string input = pool[rng() % pool.size()];
    Mutate(input, pool, rng);
    Run(input);
    if (rng() % 32 == 0 && pool.size() < 4096) pool.push_back(std::move(input));
  }
  std::printf("%ld runs over %zu seeds: no crash\n", runs, pool.size());
  return 0;
}
