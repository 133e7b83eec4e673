/*
 * Keeps the photo library's index in SQLite: items with a kind and content identifier, files
 * naming each item's members in order, and a journal of staged files by device, inode and size.
 * Each writing method runs in one BEGIN IMMEDIATE transaction and rolls back on any failure.
 * commitItems adds items and their files and empties the journal in the same commit; forgetFiles
 * removes file rows and then any item left with none. Statement wraps each prepared query and
 * finalizes it when it goes out of scope.
 */
#include "platform/photos/library_index.h"

#include <cerrno>
#include <map>

#include <sqlite3.h>

namespace ferrypic {
namespace {

// A file name is the primary key, so it belongs to one item; deleting an item removes its files
// once foreign keys are on. The journal has no key and accepts repeated rows.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS items("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  kind TEXT NOT NULL,"
    "  contentIdentifier TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS files("
    "  name TEXT PRIMARY KEY,"
    "  item INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,"
    "  position INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS filesByItem ON files(item, position);"
    "CREATE TABLE IF NOT EXISTS journal("
    "  device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL);";

// A prepared statement that finalizes itself.
class Statement {
 public:
  // The prepare result is kept; callers check prepared() before stepping.
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return rc_ == SQLITE_OK; }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries can be bound.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  // Reset and cleared bindings let the same statement be stepped again for the next row.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    // A NULL column reads as an empty string.
    return value ? reinterpret_cast<const char*>(value) : "";
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Any unknown kind name reads as image.
AssetKind kindFromName(const std::string& name) {
  if (name == "video") return AssetKind::video;
  if (name == "livePhoto") return AssetKind::livePhoto;
  return AssetKind::image;
}

}  // namespace

Result<std::unique_ptr<LibraryIndex>> LibraryIndex::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still hand back a handle carrying the message; it is closed either way.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Error{"The photo library's index " + file.string() + " could not be opened: " + text +
                     ".",
                 0};
  }
  // Owned from here on, so each early return below closes the connection.
  std::unique_ptr<LibraryIndex> index(new LibraryIndex(db));
  // Other processes may hold the index for a moment (a listing while a change commits).
  sqlite3_busy_timeout(db, 10000);
  // WAL lets readers go on during a write, FULL syncs at each commit, and foreign_keys must be set
  // on every connection for the cascade to work. The schema statements do nothing when the tables
  // already exist.
  for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=FULL;",
                          "PRAGMA foreign_keys=ON;", kSchema}) {
    if (Status status = index->exec(sql); !status) return status.error();
  }
  return index;
}

LibraryIndex::~LibraryIndex() { sqlite3_close(db_); }

Error LibraryIndex::failure(const std::string& what) const {
  // A full disk becomes an ENOSPC error; every other failure carries SQLite's own message.
  int code = sqlite3_errcode(db_);
  if (code == SQLITE_FULL) {
    return Error{"There is not enough space on the disk of the photo library to " + what + ".",
                 ENOSPC};
  }
  return Error{"The photo library's index could not " + what + ": " + sqlite3_errmsg(db_) + ".",
               0};
}

Status LibraryIndex::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return failure("be updated");
  }
  return Ok{};
}

Status LibraryIndex::journal(const std::vector<JournalledFile>& files) {
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens before any
  // row is inserted.
  if (Status status = exec("BEGIN IMMEDIATE;"); !status) return status;
  Statement insert(db_, "INSERT INTO journal(device, inode, size) VALUES(?1, ?2, ?3);");
  bool ok = insert.prepared();
  for (const JournalledFile& file : files) {
    if (!ok) break;
    insert.bind(1, static_cast<std::int64_t>(file.device));
    insert.bind(2, static_cast<std::int64_t>(file.inode));
    insert.bind(3, file.size);
    ok = insert.step() == SQLITE_DONE;
    insert.reset();
  }
  if (!ok || sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The error is read before ROLLBACK so it describes the failed step, not the rollback.
    Error error = failure("record the change");
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return error;
  }
  return Ok{};
}

Status LibraryIndex::commitItems(const std::vector<NewItem>& items) {
  if (Status status = exec("BEGIN IMMEDIATE;"); !status) return status;
  bool ok = true;
  {
    Statement insertItem(db_, "INSERT INTO items(kind, contentIdentifier) VALUES(?1, ?2);");
    Statement insertFile(db_, "INSERT INTO files(name, item, position) VALUES(?1, ?2, ?3);");
    ok = insertItem.prepared() && insertFile.prepared();
    for (const NewItem& item : items) {
      if (!ok) break;
      insertItem.bind(1, std::string(assetKindName(item.kind)));
      insertItem.bind(2, item.contentIdentifier);
      ok = insertItem.step() == SQLITE_DONE;
      insertItem.reset();
      // The new item's id; when its insert failed, ok is false and the loop below does not use it.
      std::int64_t id = sqlite3_last_insert_rowid(db_);
      for (std::size_t i = 0; ok && i < item.files.size(); ++i) {
        insertFile.bind(1, item.files[i]);
        insertFile.bind(2, id);
        // The position is the file's index in item.files, the order items() returns.
        insertFile.bind(3, static_cast<std::int64_t>(i));
        ok = insertFile.step() == SQLITE_DONE;
        insertFile.reset();
      }
    }
  }
  // The journal is emptied in the same transaction that records the items.
  if (ok) ok = sqlite3_exec(db_, "DELETE FROM journal;", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok || sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = failure("record the new items");
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return error;
  }
  return Ok{};
}

Result<std::vector<JournalledFile>> LibraryIndex::journalled() {
  Statement select(db_, "SELECT device, inode, size FROM journal;");
  if (!select.prepared()) return failure("be read");
  std::vector<JournalledFile> files;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    // Stored as signed 64-bit values and cast back to the unsigned fields.
    files.push_back({static_cast<std::uint64_t>(select.integer(0)),
                     static_cast<std::uint64_t>(select.integer(1)), select.integer(2)});
  }
  if (rc != SQLITE_DONE) return failure("be read");
  return files;
}

Status LibraryIndex::clearJournal() { return exec("DELETE FROM journal;"); }

Result<std::vector<LibraryItem>> LibraryIndex::items() {
  Statement select(db_,
                   "SELECT items.id, items.kind, items.contentIdentifier, files.name FROM items "
                   "JOIN files ON files.item = items.id ORDER BY items.id, files.position;");
  if (!select.prepared()) return failure("be read");
  std::vector<LibraryItem> items;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    std::int64_t id = select.integer(0);
    // Consecutive rows with the same id form one item: rows (1,a), (1,b), (2,c) give two items,
    // one with files a and b.
    if (items.empty() || items.back().id != id) {
      items.push_back({id, kindFromName(select.text(1)), {}, select.text(2)});
    }
    items.back().files.push_back(select.text(3));
  }
  if (rc != SQLITE_DONE) return failure("be read");
  return items;
}

Status LibraryIndex::forgetFiles(const std::vector<std::string>& names) {
  // An empty list returns at once, without a transaction.
  if (names.empty()) return Ok{};
  if (Status status = exec("BEGIN IMMEDIATE;"); !status) return status;
  bool ok;
  {
    Statement remove(db_, "DELETE FROM files WHERE name = ?1;");
    ok = remove.prepared();
    for (const std::string& name : names) {
      if (!ok) break;
      remove.bind(1, name);
      ok = remove.step() == SQLITE_DONE;
      remove.reset();
    }
  }
  if (ok) {
    // Items left without any file row are deleted in the same transaction.
    ok = sqlite3_exec(db_, "DELETE FROM items WHERE id NOT IN (SELECT item FROM files);", nullptr,
                      nullptr, nullptr) == SQLITE_OK;
  }
  if (!ok || sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error error = failure("be updated");
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return error;
  }
  return Ok{};
}

}  // namespace ferrypic
