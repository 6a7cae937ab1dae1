// Bringing the client runtime up and down, and the arguments it answers itself.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "client/registry.h"

namespace {

const char kUsage[] =
    "Usage: viewlist [DATABASE VIEW]\n"
    "Lists every entry of the view VIEW of the viewlist database DATABASE, one line per entry.\n"
    "With no arguments it prompts for the database path and the view name.\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n";
const char kVersion[] = "viewlist " VIEWLIST_VERSION "\n";

bool WriteOut(const char* text) {
  size_t length = std::strlen(text);
  return std::fwrite(text, 1, length, stdout) == length && std::fflush(stdout) == 0;
}

}  // namespace

Status InitRuntime(int /*argc*/, char** /*argv*/) {
  return client::Guarded([](client::Registry& r) -> Status {
    // A listing's reading threads allocate its batches and rows, which the report's thread
    // frees: with a heap of its own for each thread, each keeps what it got back, and the
    // listing's peak memory grows with every thread. Two heaps serve them as fast. Before any
    // thread is started, which is when it counts.
    if (r.runtime_starts == 0) mallopt(M_ARENA_MAX, 2);
    ++r.runtime_starts;
    return kStatusOk;
  });
}

void TermRuntime() {
  client::Guarded([](client::Registry& r) -> Status {
    // Whatever the program left open is released here, the last chance to do it cleanly.
    r.CloseAll();
    r.runtime_starts = 0;
    return kStatusOk;
  });
}

Status AdjustArguments(int argc, char** argv, int* out_argc, char*** out_argv) {
  return client::Guarded([&](client::Registry& r) -> Status {
    if (out_argc == nullptr || out_argv == nullptr) {
      return r.Fail(kStatusBadArgument, "no place for the arguments");
    }
    *out_argc = argc;
    *out_argv = argv;
    if (argc != 2 || argv == nullptr || argv[1] == nullptr) return kStatusOk;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      text = kUsage;
    } else if (std::strcmp(argv[1], "--version") == 0) {
      text = kVersion;
    } else {
      return kStatusOk;
    }
    if (!WriteOut(text)) return r.Fail(kStatusOutputFailed, "standard output");
    return kStatusHelpShown;
  });
}

Status PrepareRun(ConsoleEntryRoutine /*entry*/, int /*argc*/, char** /*argv*/, void* /*reserved1*/,
                  void* /*reserved2*/) {
  return kStatusOk;
}

void FinishRun(int /*argc*/, char** /*argv*/) {}
