/*
 * Decides tags for each record from its kind, its extension and a few Exif entries, then reports
 * the tags present in display order. fetchTags has two paths. When the last record is already
 * marked fetched, it answers at once. Otherwise it shows a progress card and runs detectTags on a
 * background queue. Both paths drop records whose files are gone before finish hands
 * collectAvailableTags to the controller and then performs the segue. Tags are appended to each
 * record's own optional list, so the order of detection sets the order of the list.
 */
#include "analysis/media_tags.h"

#include <algorithm>
#include <array>

#include "library/unicode_text.h"

namespace ferrypic {
namespace {

using nlohmann::json;

// Empty when there is no dictionary, it is not an object, the key is absent or the value is not an
// integer; a CustomRendered stored as a string therefore yields no tag.
std::optional<std::int64_t> integerEntry(const std::optional<json>& exif, const char* key) {
  if (!exif || !exif->is_object()) return std::nullopt;
  auto it = exif->find(key);
  if (it == exif->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Same rules for strings, with the value lowercased, so a whole-value comparison with "screenshot"
// also matches "Screenshot" but not "a screenshot of a chat".
std::optional<std::string> lowercasedTextEntry(const std::optional<json>& exif, const char* key) {
  if (!exif || !exif->is_object()) return std::nullopt;
  auto it = exif->find(key);
  if (it == exif->end() || !it->is_string()) return std::nullopt;
  return lowercaseSortKey(it->get<std::string>());
}

// Substring match on the lowercased lens name: "iPhone 15 FRONT Camera 2.7mm f/1.9" counts, "Rear"
// does not.
bool frontLens(const std::optional<json>& exif) {
  auto lens = lowercasedTextEntry(exif, "LensModel");
  return lens && lens->find("front") != std::string::npos;
}

// Works on a copy of the list and stores it back, so each call is one read and one write of the
// record's tags.
void append(Media& record, Tags tag) {
  auto tags = record.mediaTags();
  if (!tags) return;  // a record without a tag list gets no tag
  tags->push_back(tag);
  record.setMediaTags(std::move(tags));
}

}  // namespace

int displayRank(Tags tag) {
  switch (tag) {
    case Tags::all: return 1;
    case Tags::video: return 2;
    case Tags::selfie: return 3;
    case Tags::live: return 4;
    case Tags::portrait: return 5;
    case Tags::panorama: return 6;
    case Tags::hdr: return 7;
    case Tags::screenShot: return 8;
    case Tags::animated: return 9;
  }
  return 10;
}

std::shared_ptr<MediaTags> MediaTags::make(std::vector<MediaPtr> records) {
  return std::make_shared<MediaTags>(std::move(records));
}

MediaTags::MediaTags(std::vector<MediaPtr> records)
    : input(std::move(records)), metaData(), fileManger(FileManager::defaultManager()) {}

void MediaTags::fetchTags(std::shared_ptr<MediaTagsController> controller) {
  // Only the last record is checked, so earlier records that were never tagged stay untagged on
  // this path. An empty list takes the long path.
  if (!input.empty() && input.back()->tagFetched() == true) {
    dropMissingFiles();
    finish(controller);
    return;
  }
  auto overlay = ProgressBar::make();
  overlay->setCounter(0);
  overlay->setCountWhat(static_cast<double>(input.size()));
  overlay->setupCard();
  overlay->firstTitle->text = "Fetching media tags";
  // The background task keeps this object alive through shared_from_this, so the object must be
  // owned by a shared_ptr, as make provides.
  auto self = shared_from_this();
  globalQueue(QualityOfService::defaultQos)->async([self, overlay, controller] {
    self->detectTags(overlay, [self, controller] { self->finish(controller); });
  });
}

void MediaTags::detect(Media& record) const {
  switch (record.kind()) {
    case MediaKind::photo: {
      const std::optional<json> exif = metaData.exifDictionary(record.path());
      const std::string extension = record.mediaExtension();
      if (extension == "jpg" || extension == "jpeg" || extension == "heic") {
        const auto rendered = integerEntry(exif, "CustomRendered");
        if (rendered == 6) append(record, Tags::panorama);
        if (rendered == 8) append(record, Tags::portrait);
        if (rendered == 3) append(record, Tags::hdr);
        if (frontLens(exif)) append(record, Tags::selfie);
      } else if (extension == "png") {
        if (lowercasedTextEntry(exif, "UserComment") == "screenshot") {
          append(record, Tags::screenShot);
        }
      } else if (extension == "gif") {
        append(record, Tags::animated);
      }
      break;
    }
    case MediaKind::live: {
      const std::optional<json> exif = metaData.exifDictionary(record.path());
      if (integerEntry(exif, "CustomRendered") == 3) append(record, Tags::hdr);
      if (frontLens(exif)) append(record, Tags::selfie);
      append(record, Tags::live);
      break;
    }
    case MediaKind::video:
      append(record, Tags::video);
      break;
  }
  record.setTagFetched(true);
}

void MediaTags::detectTags(std::shared_ptr<ProgressBar> overlay, Task completion) {
  for (const auto& record : input) {
    detect(*record);
    overlay->step(ProgressBar::Indicator::first);
  }
  overlay->dismiss();
  // Runs after detection, so records whose files vanished still get tags and tagFetched but are
  // left out of the available tags.
  dropMissingFiles();
  mainQueue()->async(std::move(completion));
}

std::vector<Tags> MediaTags::collectAvailableTags() const {
  // One slot per rank, indexed rank minus one; for example, tags hdr and video set slots 6 and 1,
  // which yields video then hdr.
  std::array<bool, kAllTags.size() + 1> held{};
  for (const auto& record : input) {
    if (auto tags = record->mediaTags()) {
      for (Tags tag : *tags) held[static_cast<std::size_t>(displayRank(tag)) - 1] = true;
    }
  }
  std::vector<Tags> available;
  for (std::size_t rank = 1; rank <= kAllTags.size(); ++rank) {
    if (!held[rank - 1]) continue;
    for (Tags tag : kAllTags) {
      if (static_cast<std::size_t>(displayRank(tag)) == rank) available.push_back(tag);
    }
  }
  return available;
}

void MediaTags::dropMissingFiles() {
  std::erase_if(input, [&](const MediaPtr& record) {
    return !fileManger.fileExistsAtPath(record->path());
  });
}

void MediaTags::finish(const std::shared_ptr<MediaTagsController>& controller) {
  controller->setAvailableTags(collectAvailableTags());
  controller->performSegueWithIdentifier(kMediaTypesSegue);
}

}  // namespace ferrypic
