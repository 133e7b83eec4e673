/*
 * Maps client-supplied paths into an upload folder and picks free names for new items.
 * normalizePath collapses path segments, absoluteUploadPath joins the result under the folder, and
 * isNameAllowed applies the hidden-item and extension rules. numberedPath builds "name (n).ext"
 * candidates that uniquePath, moveWithoutReplacing and createDirectoryWithoutReplacing try in
 * turn, each bounded by kMaxNumber. passesThroughLink looks for symbolic links along a path, and
 * localizedStandardLess orders names so that digit runs compare as numbers.
 */
#include "wifi/path_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace ferrypic {

namespace fs = std::filesystem;

// Empty and "." segments are dropped and ".." removes the previous one but never climbs above the
// start: "/a/./b/../../../c//" gives "/c"; a leading '/' is kept, a trailing one never is, and ""
// stays "".
std::string normalizePath(std::string_view clientPath) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The <= also handles the segment after the final '/', or the whole string when it has none.
  while (start <= clientPath.size()) {
    std::size_t end = clientPath.find('/', start);
    if (end == std::string_view::npos) end = clientPath.size();
    const auto piece = clientPath.substr(start, end - start);
    if (piece.empty() || piece == ".") {
      // dropped
    } else if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else {
      pieces.push_back(piece);
    }
    start = end + 1;
  }
  std::string result = !clientPath.empty() && clientPath.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) result += '/';
    result += pieces[i];
  }
  return result;
}

fs::path absoluteUploadPath(const fs::path& uploadFolder, std::string_view clientPath) {
  std::string relative = normalizePath(clientPath);
  // The leading '/' is removed so that operator/ appends under uploadFolder instead of replacing
  // it; an empty result is the folder itself, e.g. "../x" gives uploadFolder/"x".
  if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  return relative.empty() ? uploadFolder : uploadFolder / relative;
}

bool isNameAllowed(const NameRules& rules, std::string_view name, bool isFolder) {
  // A leading dot is refused for folders too unless hidden items are allowed; folders, and files
  // when no extension list is set, pass otherwise.
  if (!name.empty() && name.front() == '.' && !rules.allowHiddenItems) return false;
  if (isFolder || !rules.allowedFileExtensions) return true;
  // The extension is compared lower-case without its dot: "photo.JPG" gives "jpg", and a name
  // without an extension gives "", which passes only if "" is in the set.
  std::string extension = fs::path(std::string(name)).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return rules.allowedFileExtensions->count(extension) > 0;
}

// ("/d/photo.jpg", 2) gives "/d/photo (2).jpg" and ("/d/notes", 1) gives "/d/notes (1)"; n = 0
// returns the path unchanged.
fs::path numberedPath(const fs::path& path, int n) {
  if (n == 0) return path;
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::string name = path.stem().string() + " (" + std::to_string(n) + ")";
  if (!extension.empty()) name += "." + extension;
  return path.parent_path() / name;
}

namespace {

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool existsNoFollow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Enough tries for any real folder; a bound so that a pathological one cannot spin forever.
constexpr int kMaxNumber = 100000;

// rename() that never replaces: RENAME_NOREPLACE, or link()+unlink() for file systems without it
// (files only; a folder there is renamed after a check, the best such a file system allows).
int renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the flag is unsupported and the fallback runs; any other error, EEXIST
  // included, is returned as is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) {
    // link fails with EEXIST when the target exists, so nothing is replaced; only then is the
    // source name removed.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
  }
  if (existsNoFollow(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// Returns the first candidate name that does not exist; if every number is taken, the original
// path comes back even though it exists.
fs::path uniquePath(const fs::path& path) {
  for (int n = 0; n < kMaxNumber; ++n) {
    const fs::path candidate = numberedPath(path, n);
    if (!existsNoFollow(candidate)) return candidate;
  }
  return path;
}

Result<fs::path> moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  for (int n = 0; n < kMaxNumber; ++n) {
    const fs::path candidate = numberedPath(to, n);
    const int err = renameNoReplace(from, candidate);
    if (err == 0) return candidate;
    // EEXIST or ENOTEMPTY means the name is taken and the next number is tried; any other error
    // stops at once.
    if (err != EEXIST && err != ENOTEMPTY) {
      return systemError("Could not move \"" + from.filename().string() + "\" to \"" +
                             candidate.string() + "\"",
                         err);
    }
  }
  return systemError("Could not find a free name for \"" + to.string() + "\"", EEXIST);
}

Result<fs::path> createDirectoryWithoutReplacing(const fs::path& path) {
  for (int n = 0; n < kMaxNumber; ++n) {
    const fs::path candidate = numberedPath(path, n);
    // mkdir fails with EEXIST when the name is taken, so the next number is tried.
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) {
      return systemError("Could not create the folder \"" + candidate.string() + "\"");
    }
  }
  return systemError("Could not find a free name for \"" + path.string() + "\"", EEXIST);
}

// Walks each component from root with lstat; a missing component gives false, and root itself is
// not checked.
bool passesThroughLink(const fs::path& root, const fs::path& path) {
  const auto relative = path.lexically_relative(root);
  fs::path current = root;
  for (const auto& piece : relative) {
    if (piece == ".") continue;
    current /= piece;
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

bool localizedStandardLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    // Digit runs compare by value: shorter after stripping leading zeros sorts first, so "file9" <
    // "file10", while "a007" and "a7" tie and the scan goes on.
    if (std::isdigit(ca) && std::isdigit(cb)) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      auto da = a.substr(i, ei - i);
      auto db = b.substr(j, ej - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ei;
      j = ej;
      continue;
    }
    // Other bytes compare case-insensitively.
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  // When one name is a prefix of the other, the one with fewer bytes left sorts first.
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

}  // namespace ferrypic
