// The process's way into the program: brings the client runtime up around the main routine,
// turns a failing status into one printed message and yields the exit status. RunProgram owns
// the message buffer; nothing here writes to standard error.
#pragma once

#include <cstdint>

// The process's main function: its result is the exit status.
int ConsoleEntry(int argc, char** argv);

// 0 on success; -1 when PrepareRun, the main routine or the output failed; StartupStatusText's
// result when bringing the runtime up or adjusting the arguments failed.
int32_t RunProgram(int argc, char** argv);

// Prints `message` framed as "\r\n%s\r\n\r\n".
void ReportStatus(const char* message);
