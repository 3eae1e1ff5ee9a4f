#pragma once
// Settings the program reads from the per-user store (QSettings, organisation "Kolvar",
// application "Torvek": the registry key Software\Kolvar\Torvek on Windows, an INI file
// on Linux).
#include <QString>

namespace torvek::app {

// The maker's web address, opened by "Kolvar á vefnum ...". Kept as a setting (section
// "Help", value "WebAddress") so that a moved site needs no new build.
QString makerWebAddress();
inline constexpr const char* kDefaultMakerWebAddress = "https://www.kolvar.is/";

}  // namespace torvek::app
