#pragma once

// The rules that keep every request inside the upload folder and every name unique. Pure
// functions of their arguments and of the file system; safe from any thread.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace ferrypic {

struct NameRules {
  std::optional<std::set<std::string>> allowedFileExtensions;  // lower-case, without "."
  bool allowHiddenItems = false;
};

// Drops empty pieces and "."; ".." removes the last retained piece (nothing when none remains);
// keeps a leading "/". No result can climb above where it is appended.
std::string normalizePath(std::string_view clientPath);

// The upload folder with normalizePath(clientPath) appended.
std::filesystem::path absoluteUploadPath(const std::filesystem::path& uploadFolder,
                                         std::string_view clientPath);

// Hidden names need allowHiddenItems; files (not folders) need an allowed extension when a set
// of them is given.
bool isNameAllowed(const NameRules& rules, std::string_view name, bool isFolder);

// `path` when nothing exists there, else the first "<base> (n)[.ext]" at which nothing exists.
// Only a hint under concurrency: claimUniquePath() is what makes the name ours.
std::filesystem::path uniquePath(const std::filesystem::path& path);

// The " (n)" candidate for `path` (n = 0 is the path itself).
std::filesystem::path numberedPath(const std::filesystem::path& path, int n);

// Moves `from` to `to`, or to the next free " (n)" name, never replacing anything: the name is
// claimed atomically by the rename itself, so concurrent requests cannot take the same one.
// Returns the path used.
Result<std::filesystem::path> moveWithoutReplacing(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);

// Makes the folder `path`, or the next free " (n)" name; the parent must exist.
Result<std::filesystem::path> createDirectoryWithoutReplacing(const std::filesystem::path& path);

// Whether `path`, below `root`, passes through a symbolic link (the last component
// included). Missing components end the check.
bool passesThroughLink(const std::filesystem::path& root, const std::filesystem::path& path);

// Case-insensitive order in which runs of digits compare by their numeric value ("a2" < "a10").
bool localizedStandardLess(std::string_view a, std::string_view b);

}  // namespace ferrypic
