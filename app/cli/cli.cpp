/*
 * Frame of the command-line program. Commands call registerCommand, normally from static
 * initializers in their own files, to add themselves to a process-wide registry. runCli parses the
 * global options anywhere before "--", takes the first bare word as the command name and passes
 * every other argument to that command, or prints the command's usage instead when help is asked
 * for.
 */
#include "app/cli/cli.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "platform/files/home.h"

namespace ferrypic::cli {
namespace {

std::vector<Command>& registry() {
  // Made on first use and never freed, so registrations from other files' static initializers
  // always find it built, whatever the file order.
  static auto* commands = new std::vector<Command>();
  return *commands;
}

std::string programHelp() {
  std::string text =
      "Usage: ferrypic-cli [--home DIR] [--library DIR] [--json] COMMAND [ARGS...]\n"
      "\n"
      "Moves photos and videos from the transfer folder into the photo library.\n"
      "\n"
      "Options:\n"
      "  --home DIR     application home (transfer folder, caches, settings); $FERRYPIC_HOME,\n"
      "                 when set, takes precedence; default $XDG_DATA_HOME/ferrypic\n"
      "  --library DIR  photo library folder; default $FERRYPIC_LIBRARY, else\n"
      "                 \"Camera Roll\" in your pictures folder\n"
      "  --json         print results as one JSON object\n"
      "  -h, --help     show this help; COMMAND --help shows a command's help\n"
      "\n"
      "Commands:\n";
  // Sorted by name for display, because registry order follows static-initialization order.
  std::vector<const Command*> sorted;
  for (const Command& command : registry()) sorted.push_back(&command);
  std::sort(sorted.begin(), sorted.end(),
            [](const Command* a, const Command* b) { return a->name < b->name; });
  for (const Command* command : sorted) {
    std::string name = "  " + command->name;
    // Pads to column 16 with at least two spaces. "  scan" has 6 characters and becomes 16; a
    // 15-character name column becomes 17.
    name.resize(std::max<std::size_t>(name.size() + 2, 16), ' ');
    text += name + command->summary + "\n";
  }
  return text;
}

// Takes a global option's value from "--opt VALUE" or "--opt=VALUE".
bool takeValue(const std::vector<std::string>& argv, std::size_t& i, const std::string& option,
               std::string& value, bool& missing) {
  // True when argv[i] is this option. i is left on the consumed value, and missing is set when
  // "--opt" is the last argument.
  const std::string& arg = argv[i];
  if (arg == option) {
    if (i + 1 >= argv.size()) {
      missing = true;
      return true;
    }
    value = argv[++i];
    return true;
  }
  // "--home=" yields an empty value, which the caller rejects.
  if (arg.rfind(option + "=", 0) == 0) {
    value = arg.substr(option.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

void Context::printJson(const nlohmann::ordered_json& value) const {
  // Invalid UTF-8 in strings is replaced rather than thrown on, and non-ASCII is printed as is.
  out << value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

int Context::fail(const std::string& sentence) const {
  err << sentence << "\n";
  return kExitFailure;
}

int Context::usageError(const std::string& sentence, const std::string& usage) const {
  err << sentence << "\n\n" << usage;
  if (!usage.empty() && usage.back() != '\n') err << "\n";
  return kExitUsage;
}

bool registerCommand(Command command) {
  registry().push_back(std::move(command));
  return true;
}

const std::vector<Command>& commands() { return registry(); }

bool wantsHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // Anything after "--" belongs to the command's own operands, even "-h".
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help") return true;
  }
  return false;
}

int runCli(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  Context context{false, out, err};
  std::string commandName;
  std::vector<std::string> rest;
  bool afterSeparator = false;

  // Global options may come before or after the command name, up to "--".
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (afterSeparator) {
      rest.push_back(arg);
      continue;
    }
    if (arg == "--") {
      afterSeparator = true;
      // Kept in rest so the command and wantsHelp still see the separator.
      rest.push_back(arg);
      continue;
    }
    std::string value;
    bool missing = false;
    if (takeValue(argv, i, "--home", value, missing)) {
      if (missing || value.empty()) return context.usageError("--home needs a folder.", programHelp());
      // Applied at once, so an override stays set even if a later argument fails.
      setApplicationHomeOverride(value);
    } else if (takeValue(argv, i, "--library", value, missing)) {
      if (missing || value.empty()) return context.usageError("--library needs a folder.", programHelp());
      setPhotoLibraryOverride(value);
    } else if (arg == "--json") {
      context.json = true;
    } else if (commandName.empty() && (arg == "-h" || arg == "--help")) {
      out << programHelp();
      return kExitSuccess;
    } else if (commandName.empty() && !arg.empty() && arg[0] == '-') {
      return context.usageError("Unknown option " + arg + ".", programHelp());
    } else if (commandName.empty()) {
      commandName = arg;
    } else {
      rest.push_back(arg);
    }
  }

  if (commandName.empty()) return context.usageError("No command given.", programHelp());
  // The first command registered under a name wins; later ones with the same name are never
  // reached.
  for (const Command& command : registry()) {
    if (command.name != commandName) continue;
    if (wantsHelp(rest)) {
      out << command.usage;
      if (!command.usage.empty() && command.usage.back() != '\n') out << "\n";
      return kExitSuccess;
    }
    return command.run(context, rest);
  }
  return context.usageError("Unknown command " + commandName + ".", programHelp());
}

}  // namespace ferrypic::cli
