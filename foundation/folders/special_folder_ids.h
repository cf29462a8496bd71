/*
 * Gives names to the numeric special-folder ids that getSpecialFolderPath takes. Each constant is
 * only the number that the resolver's switch handles, so changing a value here changes which
 * folder its callers get.
 */
#pragma once

#include "foundation/folders/special_folders.h"

// The special folders by name (see getSpecialFolderPath for each one's place).
namespace qubo {

inline constexpr SpecialFolderId kApplicationsFolderId = 0;
// Id 3 resolves to the same machine folder as 2 but has no name here.
inline constexpr SpecialFolderId kMachineAppSupportFolderId = 2;
// The process's own user, not the console user: the home from the roots is returned as it is,
// neither created nor checked.
inline constexpr SpecialFolderId kEffectiveUserHomeFolderId = 8;
inline constexpr SpecialFolderId kConsoleUserDocumentsFolderId = 9;
inline constexpr SpecialFolderId kConsoleUserAppSupportFolderId = 11;
inline constexpr SpecialFolderId kSharedUserDataFolderId = 12;
// A fixed "/tmp" with no trailing slash and no lookup behind it.
inline constexpr SpecialFolderId kTempFolderId = 14;
inline constexpr SpecialFolderId kRunningApplicationFolderId = 15;
inline constexpr SpecialFolderId kRunningApplicationParentFolderId = 16;
inline constexpr SpecialFolderId kMachineMakerFolderId = 17;
inline constexpr SpecialFolderId kConsoleUserMakerFolderId = 18;
inline constexpr SpecialFolderId kSharedMakerFolderId = 19;
inline constexpr SpecialFolderId kMachineQuboFolderId = 20;
inline constexpr SpecialFolderId kConsoleUserQuboFolderId = 21;
inline constexpr SpecialFolderId kSharedQuboFolderId = 22;
inline constexpr SpecialFolderId kManagerUtilitiesFolderId = 23;
inline constexpr SpecialFolderId kMachineManagerFolderId = 24;
inline constexpr SpecialFolderId kConsoleUserManagerFolderId = 25;
inline constexpr SpecialFolderId kManagerRefsFolderId = 26;
inline constexpr SpecialFolderId kDesktopCommonRefsFolderId = 27;
inline constexpr SpecialFolderId kMakerCommonFolderId = 28;
inline constexpr SpecialFolderId kClientUtilitiesFolderId = 29;
inline constexpr SpecialFolderId kMachinePreferencesFolderId = 30;

}  // namespace qubo
