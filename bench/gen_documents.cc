// Writes N deterministic documents for benchmarking, as JSON Lines for docdb import or as CSV
// for the sqlite3 shell's .import, holding the same values in the same columns:
//   gen_documents jsonl|csv N
// Region has 50 distinct values, Amount two decimals, Customer a short name, Date a time/date and
// Tags a two-entry text list (CSV: the entries joined with ",").
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kRegions[] = {"Aldmoor", "Brightwater", "Caskfield", "Dunmere", "Eastholm"};
const char* const kDirections[] = {"North", "South", "East", "West", "Upper",
                                   "Lower", "Old",   "New",  "Far",  "Inner"};
const char* const kNames[] = {"Smith",    "Jones",  "Álvarez", "Novak", "Okafor", "Lindqvist",
                              "Petrov",   "Tanaka", "Müller",  "Rossi", "Dubois", "Kowalski",
                              "Nakamura", "Silva",  "Haddad",  "Byrne"};
const char* const kTags[] = {"retail", "online", "wholesale", "priority", "export", "repeat"};

// A small fixed-seed generator, so every run writes the same documents.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  uint64_t Below(uint64_t n) { return Next() % n; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "jsonl") != 0 && strcmp(argv[1], "csv") != 0)) {
    fprintf(stderr, "usage: gen_documents jsonl|csv N\n");
    return 1;
  }
  bool csv = strcmp(argv[1], "csv") == 0;
  long count = strtol(argv[2], nullptr, 10);
  Random random;
  static char out[1 << 20];
  setvbuf(stdout, out, _IOFBF, sizeof out);
  if (csv) printf("Region,Amount,Customer,Date,Tags\n");
  for (long i = 0; i < count; ++i) {
    std::string region =
        std::string(kDirections[random.Below(10)]) + " " + kRegions[random.Below(5)];
    uint64_t cents = random.Below(10000000);
    const char* name = kNames[random.Below(16)];
    int month = static_cast<int>(random.Below(12)) + 1;
    int day = static_cast<int>(random.Below(28)) + 1;
    int hour = static_cast<int>(random.Below(24));
    int minute = static_cast<int>(random.Below(60));
    const char* tag1 = kTags[random.Below(6)];
    const char* tag2 = kTags[random.Below(6)];
    char date[40];
    snprintf(date, sizeof date, "2026-%02d-%02dT%02d:%02d:00Z", month, day, hour, minute);
    if (csv) {
      printf("%s,%" PRIu64 ".%02" PRIu64 ",%s,%s,\"%s,%s\"\n", region.c_str(), cents / 100,
             cents % 100, name, date, tag1, tag2);
    } else {
      printf("{\"Region\":\"%s\",\"Amount\":%" PRIu64 ".%02" PRIu64
             ",\"Customer\":\"%s\",\"Date\":{\"$time\":\"%s\"},\"Tags\":[\"%s\",\"%s\"]}\n",
             region.c_str(), cents / 100, cents % 100, name, date, tag1, tag2);
    }
  }
  return 0;
}
