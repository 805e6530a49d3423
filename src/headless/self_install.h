// The signed self-install: download a release, prove with the built-in key that it is exactly what
// was signed, then put it in place of the running executable. Nothing is restarted here.
//
// The executable is never touched before the signature has verified and is never left half
// written: the release is written to a hidden ".<name>.update" file beside it, flushed to the disk,
// given the old executable's permission bits and only then renamed over it, so a crash at any step
// leaves a program that runs. The previous executable is kept as "<name>.prev". One install at a
// time works in a folder: it holds the lock file ".<name>.update.lock" there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "headless/update_check.h"

namespace kestrum::headless {

inline constexpr std::string_view NO_UPDATER_KEY_TEXT =
    "this build has no updater key — reinstall with install-agent.sh";

// Installs `release` with the program's updater (the built-in key, the running executable).
Status install_headless_update(const Available& release);
Status install_headless_update(const Available& release, const Updater& updater);

// The release version a signature's trusted comment names, when it names one: the word after
// "version:" (spaces allowed between), or after "kestrum-agent" and white space, either at the
// start of the comment or after white space; a version word begins with a digit and runs over
// letters, digits, ".", "-" and "+".
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Writes `bytes` as the new executable at `executable` (see above). Errors: "binary has no parent
// directory", "write <tmp>: <error>", "sync <tmp>: <error>", "replace <executable>: <error>".
Status replace_running_binary(std::string_view bytes, const std::filesystem::path& executable);

// Makes a hard link named `link` to `target`, or sets `ec`.
using HardLink = void (*)(const std::filesystem::path& target, const std::filesystem::path& link, std::error_code& ec);
void system_hard_link(const std::filesystem::path& target, const std::filesystem::path& link, std::error_code& ec);

// Keeps the executable as `prev` ("<name>.prev"): a hard link made by `link` when the folder
// allows one, else a copy. A failed backup does not stop the install.
void keep_previous(const std::filesystem::path& executable, const std::filesystem::path& prev,
                   HardLink link = system_hard_link);

// The file name the update files are named after: the executable's, or "kestrum-agent" when it is
// not valid text.
std::string update_file_stem(const std::filesystem::path& executable);

}  // namespace kestrum::headless
