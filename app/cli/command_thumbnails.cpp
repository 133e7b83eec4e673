// ferrypic-cli thumbnails: scans, then makes every record's thumbnail as the grid cells would.

#include <chrono>
#include <cstddef>

#include "analysis/thumbnail.h"
#include "app/cli/cli.h"
#include "library/directories.h"
#include "platform/core/console.h"
#include "platform/dispatch/queue.h"

namespace ferrypic::cli {
namespace {

const char kUsage[] =
    "Usage: ferrypic-cli thumbnails\n"
    "\n"
    "Scans the transfer folder, empties the thumbnails folder and makes every record's\n"
    "thumbnail in parallel on the utility queue: photos and Live Photos at most 320 pixels on\n"
    "their longest side, videos their frame at one second within 200 x 200, with the duration.\n"
    "Prints per record its kind, name, thumbnailStatus (ready, or requested when the attempt\n"
    "failed), thumbnailPath and, for videos, duration. With --json: the records of\n"
    "`scan --json` with \"thumbnailStatus\", \"thumbnailPath\" (null when none) and, for videos,\n"
    "\"duration\" (null when none).\n";

// The final return gives "" for a value outside the three listed.
const char* statusName(ThumbnailStatus status) {
  switch (status) {
    case ThumbnailStatus::notRequested: return "notRequested";
    case ThumbnailStatus::requested: return "requested";
    case ThumbnailStatus::ready: return "ready";
  }
  return "";
}

int runThumbnails(Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.usageError("thumbnails takes no arguments.", kUsage);
  std::vector<MediaPtr> records;
  std::string error;
  if (!scanTransferFolder(context, records, error)) return context.fail(error);

  {
    // As the main screen does once per run; a first run has no folder yet, which is no news.
    ScopedConsoleSink quiet([](const std::string&) {});
    // The quiet sink swallows console messages from the reset, such as the folder not existing yet
    // on a first run.
    Directories().resetThumbnailsFolder();
  }
  // One attempt per record, all posted at once, as cells coming on screen would post them.
  // Each says on the main queue that it has ended, whatever its outcome.
  std::size_t finished = 0;
  for (const auto& record : records) {
    // Each task holds its record through a shared pointer copy; finished is changed only by
    // main-queue work, so the main thread's predicate reads it without a race.
    globalQueue(QualityOfService::utility)->async([record, &finished] {
      Thumbnail().makeThumbnail(record, nullptr);
      mainQueue()->async([&finished] { ++finished; });
    });
  }
  // With no records the predicate holds at once; otherwise the wait ends when every posted attempt
  // has reported.
  mainQueue()->runUntil([&] { return finished == records.size(); },
                        std::chrono::hours(24 * 365));

  if (context.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& record : records) {
      nlohmann::ordered_json json = recordJson(*record);
      auto snapshot = record->thumbnailSnapshot();
      json["thumbnailStatus"] = statusName(snapshot.status);
      // A record without a thumbnail path gets null rather than an empty string.
      json["thumbnailPath"] = snapshot.path ? nlohmann::ordered_json(snapshot.path->string())
                                            : nlohmann::ordered_json(nullptr);
      if (auto video = std::dynamic_pointer_cast<Video>(record)) {
        auto duration = video->duration();
        // Only Video records get a duration key, null when none is known.
        json["duration"] = duration ? nlohmann::ordered_json(*duration)
                                    : nlohmann::ordered_json(nullptr);
      }
      list.push_back(std::move(json));
    }
    context.printJson({{"records", std::move(list)}});
    return kExitSuccess;
  }
  for (const auto& record : records) {
    auto snapshot = record->thumbnailSnapshot();
    context.out << kindName(record->kind()) << '\t' << record->path().filename().string() << '\t'
                << statusName(snapshot.status) << '\t'
                << (snapshot.path ? snapshot.path->string() : "-");
    if (auto video = std::dynamic_pointer_cast<Video>(record)) {
      // A missing duration prints as "-", matching the missing-path column.
      context.out << '\t' << video->duration().value_or("-");
    }
    context.out << '\n';
  }
  return kExitSuccess;
}

const bool kRegistered = registerCommand(
    {"thumbnails", "make the thumbnail (and video duration) of every record", kUsage,
     runThumbnails});

}  // namespace
}  // namespace ferrypic::cli
