// ferrypic-cli save and delete: move records into the photo library, or remove them.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>

#include "app/cli/cli.h"
#include "app/cli/progress_line.h"
#include "browser/progress_bar.h"
#include "library/media_manager.h"
#include "platform/core/console.h"
#include "platform/dispatch/queue.h"
#include "platform/files/home.h"
#include "platform/photos/authorization.h"

namespace ferrypic::cli {
namespace {

const char kSaveUsage[] =
    "Usage: ferrypic-cli save [--yes] (--all | NAME...)\n"
    "\n"
    "Saves records of the transfer folder into the photo library (a Live Photo as one item of\n"
    "its still image and movie) and removes each record's files once the library holds them.\n"
    "NAME is a record's name (IMG_0001) or one of its file names (IMG_0001.HEIC).\n"
    "  --all   every record\n"
    "  --yes   allow Ferrypic to add to the photo library without asking\n"
    "Exits with 1 when any record was not saved.\n";

const char kDeleteUsage[] =
    "Usage: ferrypic-cli delete (--all | NAME...)\n"
    "\n"
    "Removes records' files from the transfer folder without saving them (both files of a\n"
    "Live Photo). NAME is as for save. Exits with 1 when any record could not be removed.\n";

// Holds what parseSelection makes of the arguments. Exactly one of all or names is in use.
struct Selection {
  bool all = false;
  bool yes = false;
  std::vector<std::string> names;
};

// Parses the shared arguments; an error sentence when they do not parse.
std::optional<std::string> parseSelection(const std::vector<std::string>& args, bool allowYes,
                                          Selection& selection) {
  bool names = false;
  for (const std::string& arg : args) {
    // After "--", every argument is a name, even one that starts with '-'.
    if (!names && arg == "--") {
      names = true;
    } else if (!names && arg == "--all") {
      selection.all = true;
    } else if (!names && allowYes && arg == "--yes") {
      selection.yes = true;
    } else if (!names && !arg.empty() && arg[0] == '-') {
      return "Unknown option " + arg + ".";
    } else {
      selection.names.push_back(arg);
    }
  }
  // Both --all with names, or neither, is rejected. For example, a bare "delete" ends here, and
  // the caller turns that into exit status 2.
  if (selection.all == !selection.names.empty()) return "Give either --all or record names.";
  return std::nullopt;
}

// A record matches on its name, on its main file's name, or, for a Live record, on its movie's
// file name.
bool matches(const Media& record, const std::string& name) {
  if (record.name() == name || record.path().filename() == name) return true;
  const auto* live = dynamic_cast<const Live*>(&record);
  return live && live->vidPath().filename() == name;
}

// The scanned records the selection names, in displayed order.
std::optional<std::string> select(const std::vector<MediaPtr>& records, const Selection& selection,
                                  std::vector<MediaPtr>& chosen) {
  // Every name is checked before anything is chosen, so one unknown name fails the whole command.
  for (const std::string& name : selection.names) {
    if (std::none_of(records.begin(), records.end(),
                     [&](const MediaPtr& r) { return matches(*r, name); })) {
      return "No record named " + name + " is in the transfer folder.";
    }
  }
  // Walking the records rather than the names keeps scan order, and a record named twice is chosen
  // only once.
  for (const auto& record : records) {
    if (selection.all || std::any_of(selection.names.begin(), selection.names.end(),
                                     [&](const std::string& n) { return matches(*record, n); })) {
      chosen.push_back(record);
    }
  }
  return std::nullopt;
}

// Makes sure Ferrypic may add to the library: asks on a terminal the first time, or takes --yes.
std::optional<std::string> checkAuthorization(Context& context, bool yes) {
  // Authorized or limited passes. Restricted fails even with --yes. --yes stores authorized.
  // Otherwise the user is asked only when no choice is stored yet and stdin is a terminal, so a
  // stored denial can be overturned only by --yes.
  PhotoLibraryAuthorization authorization;
  AuthorizationStatus status = authorization.authorizationStatus();
  if (status == AuthorizationStatus::authorized || status == AuthorizationStatus::limited) {
    return std::nullopt;
  }
  if (status == AuthorizationStatus::restricted) {
    return "Adding to the photo library is restricted on this system.";
  }
  if (yes) {
    if (!authorization.setAuthorizationStatus(AuthorizationStatus::authorized)) {
      return "The permission could not be stored in the settings.";
    }
    return std::nullopt;
  }
  if (status == AuthorizationStatus::notDetermined && ::isatty(STDIN_FILENO) == 1) {
    context.err << "Allow Ferrypic to add photos and videos to " << photoLibraryFolder().string()
                << "? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only an answer starting with y or Y allows. An empty line counts as no.
    const bool allowed = !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    // The answer is stored either way, so a "no" is not asked again.
    authorization.setAuthorizationStatus(allowed ? AuthorizationStatus::authorized
                                                 : AuthorizationStatus::denied);
    if (allowed) return std::nullopt;
  }
  return "Ferrypic may not add to the photo library; run the command again with --yes to allow "
         "it.";
}

// Steps run in order: parse, scan, select, then authorize. Each stage's failure ends the command
// before any file is touched.
int runSave(Context& context, const std::vector<std::string>& args) {
  Selection selection;
  if (auto error = parseSelection(args, true, selection)) {
    return context.usageError(*error, kSaveUsage);
  }
  std::vector<MediaPtr> records;
  std::string error;
  if (!scanTransferFolder(context, records, error)) return context.fail(error);
  std::vector<MediaPtr> chosen;
  if (auto missing = select(records, selection, chosen)) return context.fail(*missing);
  if (auto refused = checkAuthorization(context, selection.yes)) return context.fail(*refused);

  std::vector<SaveResult> results;
  bool done = false;
  MediaManager manager;
  {
    // Refusals come back in the results; keep the console for the summary below.
    ScopedConsoleSink quiet([](const std::string&) {});
    // The completion hands its results to the main queue rather than writing them from where it
    // runs. runWithOverlay is given `done` as its finish test.
    runWithOverlay(
        context.err,
        [&] {
          manager.saveToCameraRoll(chosen, [&](std::vector<SaveResult> saved) {
            mainQueue()->async([&, saved = std::move(saved)]() mutable {
              results = std::move(saved);
              done = true;
            });
          });
        },
        [&] { return done; });
  }

  // With --all on an empty folder nothing is chosen, results stay empty, and the exit status is
  // success.
  bool allSaved = true;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SaveResult& result : results) {
    allSaved = allSaved && result.saved;
    nlohmann::ordered_json json = {{"name", result.record->name()},
                                   {"kind", kindName(result.record->kind())},
                                   {"saved", result.saved}};
    // The error field is added only for records that were not saved.
    if (!result.saved) json["error"] = result.error;
    list.push_back(std::move(json));
    if (!context.json) {
      context.out << (result.saved ? "saved\t" : "not saved\t") << result.record->name();
      if (!result.saved) context.out << '\t' << result.error;
      context.out << '\n';
    }
  }
  if (context.json) context.printJson({{"results", std::move(list)}});
  return allSaved ? kExitSuccess : kExitFailure;
}

// Stands in for the main screen: shows the scanned records with the chosen ones selected.
class CliListScreen : public MediaListScreen {
 public:
  std::vector<MediaPtr> mediaArray() const override { return list; }
  void setMediaArray(std::vector<MediaPtr> records) override { list = std::move(records); }
  std::vector<Uuid> selectedMediaIds() const override { return selected; }
  std::vector<MediaPtr> list;
  std::vector<Uuid> selected;
};

int runDelete(Context& context, const std::vector<std::string>& args) {
  Selection selection;
  if (auto error = parseSelection(args, false, selection)) {
    return context.usageError(*error, kDeleteUsage);
  }
  std::vector<MediaPtr> records;
  std::string error;
  if (!scanTransferFolder(context, records, error)) return context.fail(error);
  std::vector<MediaPtr> chosen;
  if (auto missing = select(records, selection, chosen)) return context.fail(*missing);

  CliListScreen screen;
  screen.list = records;
  // Selection is passed by mediaId, as a screen would hold it.
  for (const auto& record : chosen) screen.selected.push_back(record->mediaId());
  std::vector<std::string> failures;
  {
    // The sink collects console lines during the delete. They are printed on stderr after the
    // per-record results.
    ScopedConsoleSink sink([&](const std::string& line) { failures.push_back(line); });
    MediaManager manager;
    manager.deleteMedia(chosen, manager, screen);
  }

  bool allDeleted = true;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& record : chosen) {
    // A record counts as deleted when its pointer is gone from the screen's list. The comparison
    // is by pointer identity, not by name.
    const bool deleted = std::none_of(screen.list.begin(), screen.list.end(),
                                      [&](const MediaPtr& r) { return r == record; });
    allDeleted = allDeleted && deleted;
    nlohmann::ordered_json json = {
        {"name", record->name()}, {"kind", kindName(record->kind())}, {"deleted", deleted}};
    list.push_back(std::move(json));
    if (!context.json) {
      context.out << (deleted ? "deleted\t" : "not deleted\t") << record->name() << '\n';
    }
  }
  for (const std::string& line : failures) context.err << line << '\n';
  if (context.json) context.printJson({{"results", std::move(list)}});
  // The exit status is 1 when any chosen record is still listed after the delete.
  return allDeleted ? kExitSuccess : kExitFailure;
}

const bool kSaveRegistered = registerCommand(
    {"save", "save records into the photo library and remove them from the folder", kSaveUsage,
     runSave});
const bool kDeleteRegistered = registerCommand(
    {"delete", "remove records from the transfer folder without saving them", kDeleteUsage,
     runDelete});

}  // namespace
}  // namespace ferrypic::cli
