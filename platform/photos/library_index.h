#pragma once

// The SQLite index of a photo library: its items, their files, and the journal of files that a
// change in progress has placed (or is about to place) in the folder. WAL mode with full sync,
// so that a committed change survives a power cut; parameterised statements only.
//
// REQUIRES: external synchronisation (PhotoLibrary's mutex and lock file).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/photos/photo_library.h"

struct sqlite3;

namespace ferrypic {

// A file by identity, which a rename keeps: what the journal records.
struct JournalledFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
};

struct NewItem {
  AssetKind kind = AssetKind::image;
  std::vector<std::string> files;
  std::string contentIdentifier;
};

class LibraryIndex {
 public:
  static Result<std::unique_ptr<LibraryIndex>> open(const std::filesystem::path& file);
  ~LibraryIndex();
  LibraryIndex(const LibraryIndex&) = delete;
  LibraryIndex& operator=(const LibraryIndex&) = delete;

  // Adds `files` to the journal, committed.
  Status journal(const std::vector<JournalledFile>& files);
  // Adds `items` and empties the journal, in one committed transaction.
  Status commitItems(const std::vector<NewItem>& items);
  Result<std::vector<JournalledFile>> journalled();
  Status clearJournal();

  Result<std::vector<LibraryItem>> items();
  // Forgets the files named (and items left without a file).
  Status forgetFiles(const std::vector<std::string>& names);

 private:
  explicit LibraryIndex(sqlite3* db) : db_(db) {}
  Status exec(const char* sql);
  Error failure(const std::string& what) const;

  sqlite3* db_;
};

}  // namespace ferrypic
