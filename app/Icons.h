#pragma once
// Icons: the desktop theme's icon when it has one, our own small drawing otherwise.
#include <QIcon>

namespace torvek::app {

// `own` names a file in the resources, ":/icons/<own>.svg".
QIcon themedIcon(const char* themeName, const char* own);

}  // namespace torvek::app
