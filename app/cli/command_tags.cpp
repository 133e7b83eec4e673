// ferrypic-cli tags: scans, detects every record's tags, and prints them with the tags present.

#include "analysis/media_tags.h"
#include "app/cli/cli.h"
#include "app/cli/progress_line.h"
#include "platform/dispatch/queue.h"

namespace ferrypic::cli {
namespace {

const char kUsage[] =
    "Usage: ferrypic-cli tags\n"
    "\n"
    "Scans the transfer folder, detects the tags of every record (video, hdr, live, selfie,\n"
    "animated, panorama, portrait, screenShot) and prints them, then the tags present in display\n"
    "order. With --json: the records of `scan --json` with \"mediaTags\" (raw values), and\n"
    "\"availableTags\".\n";

// Stands in for the main screen: keeps the available tags and notes the segue.
class TagsResult : public MediaTagsController {
 public:
  // fetchTags hands the present tags here and reports completion through
  // performSegueWithIdentifier; runTags waits for segue to be non-empty.
  void setAvailableTags(std::vector<Tags> tags) override { availableTags = std::move(tags); }
  void performSegueWithIdentifier(const std::string& identifier) override {
    segue = identifier;
  }
  std::vector<Tags> availableTags;
  std::string segue;
};

// Builds a JSON array of each tag's raw value, in the given order.
nlohmann::ordered_json rawValues(const std::vector<Tags>& tags) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (Tags tag : tags) list.push_back(std::string(rawValue(tag)));
  return list;
}

int runTags(Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.usageError("tags takes no arguments.", kUsage);
  std::vector<MediaPtr> records;
  std::string error;
  if (!scanTransferFolder(context, records, error)) return context.fail(error);

  // Held by shared_ptr because fetchTags takes the controller that way.
  auto result = std::make_shared<TagsResult>();
  // The predicate ends the wait only after a segue has been performed and, through runWithOverlay,
  // no overlay remains.
  runWithOverlay(
      context.err, [&] { MediaTags::make(records)->fetchTags(result); },
      [&] { return !result->segue.empty(); });

  if (context.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& record : records) {
      nlohmann::ordered_json json = recordJson(*record);
      // A record whose mediaTags is empty in the optional sense gets an empty array.
      json["mediaTags"] = rawValues(record->mediaTags().value_or(std::vector<Tags>{}));
      list.push_back(std::move(json));
    }
    context.printJson({{"records", std::move(list)},
                       {"availableTags", rawValues(result->availableTags)}});
    return kExitSuccess;
  }
  for (const auto& record : records) {
    context.out << kindName(record->kind()) << '\t' << record->path().filename().string() << '\t';
    bool first = true;
    for (Tags tag : record->mediaTags().value_or(std::vector<Tags>{})) {
      // Tags are joined by commas with none before the first; a record with no tags ends its line
      // after the tab.
      context.out << (first ? "" : ",") << rawValue(tag);
      first = false;
    }
    context.out << '\n';
  }
  context.out << "Available tags:";
  const char* separator = " ";
  for (Tags tag : result->availableTags) {
    // Per-record columns show raw values, while this summary uses display titles.
    context.out << separator << displayTitle(tag);
    separator = ", ";
  }
  context.out << '\n';
  return kExitSuccess;
}

const bool kRegistered =
    registerCommand({"tags", "detect the tags of every record in the transfer folder", kUsage,
                     runTags});

}  // namespace
}  // namespace ferrypic::cli
