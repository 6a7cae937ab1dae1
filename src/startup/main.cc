// The viewlist process entry.
#include "startup/run_program.h"

int main(int argc, char** argv) { return ConsoleEntry(argc, argv); }
