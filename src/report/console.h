// The report's text stream: everything the program prints goes through here to standard output.
// Each "\n" leaves as "\r\n"; a lone "\r" passes unchanged. Output to a file or pipe collects in
// one 64 KiB buffer written when full (for a line laid out in place, when it has less than
// kConsoleLineRoom left), at ConsoleFlush and at exit; on a terminal it is written at
// every line end. A failed write stops all later writing and is remembered, so a closed pipe or
// a full disk ends the run with a failing status instead of a hang or a crash.
//
// One stream per process, owned by this file. Tests can point it at a string and its input at a
// FILE* of their own. Not thread-safe: the report calls it from its one thread only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "client/types.h"

// Standard output (the default). Drops whatever a memory sink held and clears a past failure.
void ConsoleUseStandardOutput();
// Output goes to the end of `sink` instead, without buffering, until the next ConsoleUse* call;
// `as_terminal` makes ConsoleOnTerminal say true for it (tests of what a terminal is shown).
void ConsoleUseMemory(std::string* sink, bool as_terminal = false);
// Makes the next writes fail as a broken output would (tests of the failure paths).
void ConsoleSimulateFailure();

// Writes bytes as text: each "\n" becomes "\r\n".
void ConsoleWrite(const char* data, size_t length);
void ConsoleWriteText(const char* text);  // up to the terminator, as "%s" prints it
void ConsoleWriteInt(long value);         // as "%d" prints it

// A line laid out in place: ConsoleLineStart hands out kConsoleLineRoom bytes of the stream's own
// buffer (writing out what it holds first when less is left), where the caller lays out the
// bytes exactly as they are to go out, its line ends already "\r\n"; ConsoleLineEnd takes the
// bytes up to `end` as written, and on a terminal writes them out when `ended_line` says a line
// end is among them. Nothing else may write to the stream between the two calls. This spares the
// report's entry lines a copy and the search for line ends; the bytes that go out are the same.
constexpr size_t kConsoleLineRoom = 8 * 1024;
char* ConsoleLineStart();
void ConsoleLineEnd(const char* end, bool ended_line);

// True when the output is a terminal, where stored texts are shown with their control
// characters made visible (visible_text.h).
bool ConsoleOnTerminal();

// Writes what is buffered. kOutputFailed if any write so far failed, else 0.
Status ConsoleFlush();
bool ConsoleFailed();

// The stream the prompts' names are read from: standard input unless a test set another.
FILE* ConsoleInput();
void ConsoleUseInput(FILE* input);
