#pragma once

// The frame of ferrypic-cli that every command plugs into.
//
// Conventions for all commands:
// - `--json` makes the output on stdout one JSON object;
// - errors go to stderr as one clear sentence;
// - exit status: 0 success, 1 failure, 2 usage error;
// - `--help` works for the program and for every command.
//
// A command registers itself from its own file:
//   static const bool kRegistered = registerCommand({"name", "summary", "usage", run});

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/media.h"

namespace ferrypic::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Context {
  bool json = false;
  std::ostream& out;
  std::ostream& err;

  // Prints `value` as one JSON object (with --json), keys in the order they were added.
  void printJson(const nlohmann::ordered_json& value) const;
  // One sentence on stderr; returns kExitFailure.
  int fail(const std::string& sentence) const;
  // One sentence on stderr followed by the command's usage; returns kExitUsage.
  int usageError(const std::string& sentence, const std::string& usage) const;
};

struct Command {
  std::string name;
  std::string summary;  // one line, for the program's help
  std::string usage;    // the command's full help text
  std::function<int(Context&, const std::vector<std::string>& args)> run;
};

bool registerCommand(Command command);
const std::vector<Command>& commands();

// True when `args` asks for help (-h or --help anywhere before "--").
bool wantsHelp(const std::vector<std::string>& args);

// Scans the transfer folder as the main screen does (fetchMedia, then sortMedia), drawing the
// progress line on a terminal. False, with one sentence in `error`, when the folder cannot be
// listed. Main thread.
bool scanTransferFolder(Context& context, std::vector<MediaPtr>& records, std::string& error);

// A record as `scan --json` prints it: kind, name, path, vidPath (Live only), mediaId,
// mediaExtension, creationDate.
nlohmann::ordered_json recordJson(const Media& record);

// Runs the program with `argv` (without the program name). Returns the exit status.
int runCli(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace ferrypic::cli
