// The choice of front end.
#include "shell/front_end.h"

#include <cstdlib>
#include <string_view>

namespace zev::shell {

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

bool HaveQtFrontEnd()
{
#if defined(ZEV_SHELL_QT)
    return true;
#else
    return false;
#endif
}

UiKind ChooseUiKind()
{
    if (!HaveQtFrontEnd())
        return UiKind::Console;
    const char *choice = std::getenv("BREVANT_UI");
    const std::string_view ui = choice ? choice : "auto";
    if (ui == "console")
        return UiKind::Console;
    if (ui == "qt")
        return UiKind::Qt;
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")
               ? UiKind::Qt
               : UiKind::Console;
}

} // namespace zev::shell
