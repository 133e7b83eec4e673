#pragma once

// The application home: the folder that holds everything Ferrypic keeps (transfer folder, caches,
// settings, temporary uploads). It is, in this order: $FERRYPIC_HOME; the folder given with
// setApplicationHomeOverride() (the --home option); $XDG_DATA_HOME/ferrypic (or
// ~/.local/share/ferrypic).

#include <filesystem>

namespace ferrypic {

// Must be called before the first use of applicationHome(), normally from main().
void setApplicationHomeOverride(std::filesystem::path home);

// Resolved once, made absolute, and created (with Documents/, Library/Caches/,
// Library/Preferences/ and tmp/) on first use. Thread-safe.
std::filesystem::path applicationHome();

// The photo library folder: the folder given with setPhotoLibraryOverride() (the --library
// option); $FERRYPIC_LIBRARY; "Camera Roll" in the user's pictures folder ($XDG_PICTURES_DIR, the
// XDG_PICTURES_DIR line of ~/.config/user-dirs.dirs, else ~/Pictures). Not created here.
void setPhotoLibraryOverride(std::filesystem::path library);
std::filesystem::path photoLibraryFolder();

// Forgets the resolved home so that the next applicationHome() resolves again. Tests only.
void resetApplicationHomeForTesting();

}  // namespace ferrypic
