#pragma once

// Every key the application keeps in the preferences, in one place, so two
// parts never spell one setting differently.
namespace PreferenceKeys {

// The archive destination's folder.
inline constexpr const char* transferDestination = "corvaneTransferDestinationPath";
// The archive locations this installation knows, and those the user removed.
inline constexpr const char* knownLocations = "corvaneKnownLocationRoots";
inline constexpr const char* forgottenLocations = "corvaneForgottenLocationRoots";
// The roots this installation archives into (every destination it was given).
inline constexpr const char* ownArchiveRoots = "corvaneOwnArchiveRoots";
// Which account keys are shown as one account.
inline constexpr const char* accountMergeRules = "corvaneAccountMergeRules";
// The accounts the user picked for scanning.
inline constexpr const char* selectedAccountPrefixes = "selectedAccountPrefixes";
// The width of the window's sidebar pane.
inline constexpr const char* sidebarWidth = "appSidebarWidth.v1";
// The platform's own keys that keep the system from adding dictation and the
// character palette to the Edit menu.
inline constexpr const char* disabledDictationMenuItem = "NSDisabledDictationMenuItem";
inline constexpr const char* disabledCharacterPaletteMenuItem = "NSDisabledCharacterPaletteMenuItem";

} // namespace PreferenceKeys
