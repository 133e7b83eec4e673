// ferrypic-cli library: what the photo library holds.

#include <system_error>

#include "app/cli/cli.h"
#include "library/media_metadata.h"
#include "platform/files/home.h"
#include "platform/photos/photo_library.h"

namespace ferrypic::cli {
namespace {

const char kUsage[] =
    "Usage: ferrypic-cli library\n"
    "\n"
    "Lists the items of the photo library (--library, $FERRYPIC_LIBRARY, else \"Camera Roll\"\n"
    "in your pictures folder), oldest first, one line each: its kind (image, video, livePhoto),\n"
    "its files (a Live Photo's still, then its movie) and its content identifier when known.\n"
    "With --json: {\"items\":[{\"kind\",\"files\":[...],\"contentIdentifier\"}]}.\n";

// The library is opened only when its folder exists. Items with no stored identifier get one from
// their file headers. The result is printed as JSON or as padded text lines.
int runLibrary(Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.usageError("library takes no arguments.", kUsage);
  const std::filesystem::path folder = photoLibraryFolder();
  std::vector<LibraryItem> items;
  // Listing never makes a library: a folder that is not there holds nothing.
  std::error_code ec;
  // The error_code overload does not throw. An error while checking counts as no folder, giving an
  // empty listing.
  if (std::filesystem::exists(folder, ec)) {
    auto library = PhotoLibrary::open(folder);
    if (!library) return context.fail(library.error().localizedDescription);
    auto listed = (*library)->items();
    if (!listed) return context.fail(listed.error().localizedDescription);
    items = std::move(*listed);
  }
  // Items saved without a metadata reader carry no identifier in the index: read it from the
  // files' headers (a Live Photo's still, else its movie).
  MediaMetaData metadata;
  for (LibraryItem& item : items) {
    // Items that already have an identifier, or that have no files, are left as they are.
    if (!item.contentIdentifier.empty() || item.files.empty()) continue;
    const std::filesystem::path first = folder / item.files.front();
    // A video's first file is a movie. Other items, including a Live Photo whose first file is its
    // still, are read as images.
    std::optional<std::string> identifier = item.kind == AssetKind::video
                                                ? metadata.videoContentIdentifier(first)
                                                : metadata.imageContentIdentifier(first);
    // When a Live Photo's still has no identifier, its second file, the movie, is tried.
    if (!identifier && item.kind == AssetKind::livePhoto && item.files.size() > 1) {
      identifier = metadata.videoContentIdentifier(folder / item.files[1]);
    }
    // An item with no identifier found gets an empty string, and no bracket is printed for it.
    item.contentIdentifier = identifier.value_or("");
  }
  if (context.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const LibraryItem& item : items) {
      list.push_back({{"kind", assetKindName(item.kind)},
                      {"files", item.files},
                      {"contentIdentifier", item.contentIdentifier}});
    }
    context.printJson({{"items", list}});
    return kExitSuccess;
  }
  if (items.empty()) context.out << "The photo library " << folder.string() << " is empty.\n";
  for (const LibraryItem& item : items) {
    std::string line = assetKindName(item.kind);
    // Pads the kind to 10 columns: "video" gets five spaces and "livePhoto" one. A longer name
    // would be cut.
    line.resize(10, ' ');
    for (std::size_t i = 0; i < item.files.size(); ++i) {
      line += (i == 0 ? "" : " + ") + item.files[i];
    }
    if (!item.contentIdentifier.empty()) line += "  [" + item.contentIdentifier + "]";
    context.out << line << "\n";
  }
  return kExitSuccess;
}

// Registration happens while the constant is initialized, before main runs.
const bool kRegistered =
    registerCommand({"library", "list the items of the photo library", kUsage, runLibrary});

}  // namespace
}  // namespace ferrypic::cli
