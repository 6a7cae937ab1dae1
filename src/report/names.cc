#include "report/names.h"

#include <cstdio>
#include <cstring>

#include "client/status.h"
#include "report/console.h"

namespace {

Status CopyArgument(const char* argument, char* name) {
  const size_t length = std::strlen(argument);
  if (length >= kNameSize) return kStatusNameTooLong;
  std::memcpy(name, argument, length + 1);
  return kStatusOk;
}

// Reads one line as a text stream does: "\r\n" is one newline, a lone "\r" stays in the name,
// end of input after some bytes ends the line. An overlong line is read to its end all the same,
// so nothing of it is taken for later input.
Status ReadName(char* name) {
  FILE* input = ConsoleInput();
  size_t length = 0;
  bool any = false, too_long = false, zero_byte = false;
  for (;;) {
    int c = std::getc(input);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    if (c == '\r') {
      int next = std::getc(input);
      if (next == '\n') break;
      if (next != EOF) std::ungetc(next, input);
    }
    if (c == '\0') zero_byte = true;
    if (length < kNameSize - 1) {
      name[length++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  name[length] = '\0';
  if (!any) return kStatusNoName;
  if (too_long) return kStatusNameTooLong;
  if (zero_byte) return kStatusBadArgument;
  return kStatusOk;
}

Status Prompt(const char* text, char* name) {
  ConsoleWriteText(text);
  Status status = ConsoleFlush();
  if (status != kStatusOk) return status;
  return ReadName(name);
}

}  // namespace

Status AcquireNames(int argc, char** argv, char* database_name, char* view_name) {
  database_name[0] = '\0';
  view_name[0] = '\0';
  Status status;
  if (argc == 3) {
    status = CopyArgument(argv[1], database_name);
    if (status == kStatusOk) status = CopyArgument(argv[2], view_name);
    return status;
  }
  status = Prompt("Enter name of database: ", database_name);
  if (status != kStatusOk) return status;
  ConsoleWrite("\n", 1);
  return Prompt("Enter name of View: ", view_name);
}
