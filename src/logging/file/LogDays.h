#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace kv {

// Log folder below the application-support folder, day folders and part files.
inline constexpr std::string_view kLogFolderName = "k9m2x7f4";

// Local date as YYMMDD (year modulo 100). Cheap when called again within the same day.
std::string dayCode(WallTime t);

// "a" + part + ".bin".
std::string partFileName(int part);

// The part number of a file name "a<N>.bin", if it is one.
std::optional<int> partNumberOf(std::string_view fileName);

// Local midnight of a day folder's name: six digits YYMMDD, month 1..12, day 1..31 (a day past
// the month's end rolls into the next month); none for any other name.
std::optional<WallTime> dayFolderDate(std::string_view name);

}  // namespace kv
