// ferrypic-cli scan: the transfer folder as the main screen lists it.

#include "app/cli/cli.h"
#include "app/cli/progress_line.h"
#include "browser/progress_bar.h"
#include "library/media_manager.h"
#include "platform/core/console.h"
#include "platform/dispatch/queue.h"

namespace ferrypic::cli {
namespace {

const char kUsage[] =
    "Usage: ferrypic-cli scan\n"
    "\n"
    "Lists the transfer folder as photos, videos and Live Photos, in the stored sort order\n"
    "(see `ferrypic-cli sort`). With --json prints {\"records\": [...]}, each record with kind,\n"
    "name, path, vidPath (Live Photos only), mediaId, mediaExtension and creationDate.\n";

// Takes no arguments, then scans and sorts the transfer folder and writes either streamed JSON or
// one tab-separated line per record.
int runScan(Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.usageError("scan takes no arguments.", kUsage);
  std::vector<MediaPtr> records;
  std::string error;
  if (!scanTransferFolder(context, records, error)) return context.fail(error);

  if (context.json) {
    // Written record by record: a folder of 100,000 files must not need its whole JSON tree in
    // memory at once.
    context.out << "{\n  \"records\": [";
    // The first record is preceded by a newline and indent, later ones by a comma first; two
    // records give "[\n    {...},\n    {...}\n  ]".
    const char* separator = "\n    ";
    for (const auto& record : records) {
      // dump(-1) writes each record on one line, and the replace handler substitutes invalid UTF-8
      // in names or paths instead of throwing mid-output.
      context.out << separator
                  << recordJson(*record).dump(-1, ' ', false,
                                              nlohmann::ordered_json::error_handler_t::replace);
      separator = ",\n    ";
    }
    // With no records the array closes on the same line, giving "records": [].
    context.out << (records.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return kExitSuccess;
  }
  for (const auto& record : records) {
    context.out << kindName(record->kind()) << '\t' << record->name() << '\t'
                << iso8601(record->creationDate()) << '\t' << record->path().string();
    // Only Live records get a fifth column with the video path; the others have four columns.
    if (auto live = std::dynamic_pointer_cast<Live>(record)) {
      context.out << '\t' << live->vidPath().string();
    }
    context.out << '\n';
  }
  return kExitSuccess;
}

// Registration happens during static initialisation through this constant's initialiser.
const bool kRegistered = registerCommand(
    {"scan", "list the transfer folder as photos, videos and Live Photos", kUsage, runScan});

}  // namespace

// Starts fetchMedia inside runWithOverlay, whose predicate ends the wait as soon as fetchMedia has
// returned false or once the result has reached the main queue. On failure the error is the first
// console line captured while starting, else a generic message naming the folder. On success the
// records come back in the order sortMedia gives them.
bool scanTransferFolder(Context& context, std::vector<MediaPtr>& records, std::string& error) {
  MediaManager manager;
  std::vector<std::string> listingErrors;
  bool started = false;
  bool delivered = false;
  runWithOverlay(
      context.err,
      [&] {
        // The sink lives only inside this lambda, so it collects only console lines written while
        // fetchMedia is being started.
        ScopedConsoleSink sink([&](const std::string& line) { listingErrors.push_back(line); });
        started = manager.fetchMedia([&delivered, &records](std::vector<MediaPtr> result) {
          // The result is moved onto main-queue work so that records and delivered change on the
          // thread whose predicate reads them.
          mainQueue()->async([&delivered, &records, result = std::move(result)]() mutable {
            records = std::move(result);
            delivered = true;
          });
        });
      },
      [&] { return !started || delivered; });
  if (!started) {
    error = listingErrors.empty() ? "The transfer folder " +
                                        manager.fileManger.transferFolderURL().string() +
                                        " cannot be read."
                                  : listingErrors.front();
    return false;
  }
  // Sorting happens here, after delivery, on the main thread.
  records = manager.sortMedia(std::move(records));
  return true;
}

// ordered_json keeps insertion order, so keys always appear as kind, name, path, vidPath (Live
// only), mediaId, mediaExtension, creationDate.
nlohmann::ordered_json recordJson(const Media& record) {
  nlohmann::ordered_json json = {
      {"kind", kindName(record.kind())},
      {"name", record.name()},
      {"path", record.path().string()},
  };
  if (const auto* live = dynamic_cast<const Live*>(&record)) {
    json["vidPath"] = live->vidPath().string();
  }
  json["mediaId"] = record.mediaId().uuidString();
  json["mediaExtension"] = record.mediaExtension();
  json["creationDate"] = iso8601(record.creationDate());
  return json;
}

}  // namespace ferrypic::cli
