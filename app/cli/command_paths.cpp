// ferrypic-cli paths: where Ferrypic keeps things.

#include "app/cli/cli.h"
#include "library/directories.h"
#include "platform/files/home.h"
#include "platform/settings/user_defaults.h"

namespace ferrypic::cli {
namespace {

// Any argument is a usage error. All four paths come from the same helpers the other commands use,
// so --home and --library change them alike.
int runPaths(Context& context, const std::vector<std::string>& args) {
  static const std::string kUsage =
      "Usage: ferrypic-cli paths\n"
      "\n"
      "Prints the transfer folder, the thumbnails folder, the settings file and the photo\n"
      "library folder.\n";
  if (!args.empty()) return context.usageError("paths takes no arguments.", kUsage);
  Directories directories;
  // ordered_json keeps the JSON keys in the order listed here.
  const nlohmann::ordered_json paths = {
      {"transferFolder", directories.transferFolderURL().string()},
      {"thumbnailsFolder", directories.thumbnailsFolderURL().string()},
      {"settingsFile", UserDefaults::standardFile().string()},
      {"library", photoLibraryFolder().string()},
  };
  if (context.json) {
    context.printJson(paths);
  } else {
    // The labels are padded so the paths start in one column.
    context.out << "Transfer folder    " << paths["transferFolder"].get<std::string>() << "\n"
                << "Thumbnails folder  " << paths["thumbnailsFolder"].get<std::string>() << "\n"
                << "Settings file      " << paths["settingsFile"].get<std::string>() << "\n"
                << "Photo library      " << paths["library"].get<std::string>() << "\n";
  }
  return kExitSuccess;
}

// The registered usage repeats the text of kUsage above.
const bool kRegistered = registerCommand(
    {"paths", "show where the transfer folder, thumbnails, settings and library are",
     "Usage: ferrypic-cli paths\n\nPrints the transfer folder, the thumbnails folder, the "
     "settings file and the photo library folder.\n",
     runPaths});

}  // namespace
}  // namespace ferrypic::cli
