#pragma once

// The texts the Wi-Fi transfer screen and `ferrypic-cli serve` give the upload server.

namespace ferrypic {

inline constexpr const char* kWifiServerHeader = "Ferrypic - Photo Transfer App";
inline constexpr const char* kWifiServerTitle = "Ferrypic Folder";
inline constexpr const char* kWifiServerPrologue =
    "\u2022 Tap 'Add Media' button or drag and drop your photos and videos into this browser "
    "window to transfer them to your iPhone.<br><br>\u2022 Ferrypic Folder will not be accessible "
    "from this computer once you click 'Stop Syncing Server' on your iPhone.<br><br>\u2022 Please "
    "keep Ferrypic running while the file is being transferred.";

}  // namespace ferrypic
