#include "startup/run_program.h"

#include <csignal>

#include "client/client.h"
#include "report/console.h"
#include "report/view_walk.h"

namespace {

constexpr uint16_t kMessageLimit = 255;

bool Silent(Status status) { return (status & kStatusSilent) != 0; }

// Reports a failed start-up, flushes, and returns the exit status the client chose for it.
int32_t StartupFailed(Status status) {
  char message[kMessageLimit + 1];
  const uint32_t exit_status = StartupStatusText(status, message, kMessageLimit);
  if (!Silent(status)) ReportStatus(message);
  return static_cast<int32_t>(exit_status);
}

}  // namespace

void ReportStatus(const char* message) {
  ConsoleWriteText("\r\n");
  ConsoleWriteText(message);
  ConsoleWriteText("\r\n\r\n");
}

int32_t RunProgram(int argc, char** argv) {
  Status status = InitRuntime(argc, argv);
  if (status != kStatusOk) {
    const int32_t exit_status = StartupFailed(status);
    ConsoleFlush();
    return exit_status;
  }

  status = AdjustArguments(argc, argv, &argc, &argv);
  if (status != kStatusOk) {
    const int32_t exit_status = StartupFailed(status);
    TermRuntime();
    ConsoleFlush();
    return exit_status;
  }

  status = PrepareRun(ConsoleEntry, argc, argv, nullptr, nullptr);
  if (status == kStatusOk) {
    status = ProgramMain(argc, argv);
    if (status != kStatusOk && !Silent(status)) {
      char message[kMessageLimit + 1];
      RunStatusText(status, message, kMessageLimit);
      ReportStatus(message);
    }
  }
  FinishRun(argc, argv);
  TermRuntime();

  // The last of the output leaves here; if it cannot, the run has failed whatever came before.
  const Status flushed = ConsoleFlush();
  return status == kStatusOk && flushed == kStatusOk ? 0 : -1;
}

int ConsoleEntry(int argc, char** argv) {
  // A reader that goes away must end the run with a failing status, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  return RunProgram(argc, argv);
}
