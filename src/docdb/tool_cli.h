// The command line of the commands in database_tools.h: cli.cc adds them to docdb's parser with
// AddToolCommands and, after parsing, runs the one given with RunToolCommand.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "docdb/commands.h"

namespace docdb {

struct ToolCommands {
  CLI::App* list = nullptr;
  CLI::App* check = nullptr;
  CLI::App* reindex = nullptr;
  CLI::App* info = nullptr;
  std::string db;
  std::string view;
  std::vector<std::string> views;
  std::string format;
  std::optional<int64_t> limit;
  std::optional<std::string> category;
  bool quiet = false;  // --quiet: no progress lines, whatever the command
};

void AddToolCommands(CLI::App& app, ToolCommands* tools);
// The exit status of the tool command that was parsed, or nullopt when none was. Applies
// --quiet to `console` first, for whichever command runs.
std::optional<int> RunToolCommand(const ToolCommands& tools, Console& console);

}  // namespace docdb
