// The choice of front end.
#include "shell/front_end.h"

#include "shell/brevant_texts.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zev::shell {

void ShellUi::ShowViewer(const ZevString &, const std::string &)
{
    // The base front end ignores both arguments and only warns that the mode is not available.
    // Front ends with a viewer override this method.
    ShowMessage(ShellText(text_id::kModeNotAvailable), ShellText(text_id::kProductName),
                Icon::Warning);
}

namespace {

bool isSet(const char *name)
{
    // A variable set to the empty string counts as unset.
    const char *value = std::getenv(name);
    return value && *value;
}

// Connects a stream socket to `address` and closes it again; false when nobody answers within a
// second.
bool answers(int family, const sockaddr *address, socklen_t size)
{
    // The socket is non-blocking so that connect cannot wait longer than the one-second poll
    // below.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, address, size) == 0;
    // EINPROGRESS means the connection is still pending. Writability within 1000 ms says it
    // finished, and SO_ERROR says whether it succeeded. Any other connect error, or a timeout,
    // leaves `ok` false.
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = ::poll(&p, 1, 1000) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return ok;
}

bool unixSocketAnswers(const std::string &path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL byte, which `address{}` already zeroed, so the path is
    // copied one byte in.
    const std::size_t offset = abstract ? 1 : 0;
    // The size check leaves room for the terminating NUL that `address{}` provides for a
    // filesystem path.
    if (path.empty() || path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // A filesystem path's length counts its trailing NUL; an abstract name's length does not,
    // because its bytes are exactly the name.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             path.size() + (abstract ? 0 : 1));
    return answers(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), size);
}

bool tcpAnswers(const std::string &host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    // Each address that getaddrinfo returns is tried in turn until one accepts, so a host with
    // both IPv6 and IPv4 addresses answers if either does.
    for (addrinfo *a = found; a && !ok; a = a->ai_next)
        ok = answers(a->ai_family, a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return ok;
}

// DISPLAY is "[host]:number[.screen]"; no host (or "unix") means the local socket.
bool xDisplayAnswers(const std::string &display)
{
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    // At most four digits keeps std::stoi in range and the port at most 6000 + 9999.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
        number.size() > 4)
        return false;
    if (host.empty() || host == "unix") {
        // For ":0" the path is /tmp/.X11-unix/X0. The abstract name is tried first, then the
        // socket file.
        const std::string path = "/tmp/.X11-unix/X" + number;
        return unixSocketAnswers(path, true) || unixSocketAnswers(path, false);
    }
    // For "host:1.0" the screen part is dropped and port 6001 is tried.
    return tcpAnswers(host, 6000 + std::stoi(number));
}

bool waylandAnswers(const std::string &name)
{
    if (!name.empty() && name.front() == '/')
        return unixSocketAnswers(name, false);
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && unixSocketAnswers(std::string(runtime) + "/" + name, false);
}

} // namespace

bool DisplayAnswers(std::string &display)
{
    display.clear();
    if (const char *platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
        const std::string_view p(platform);
        // Any platform other than xcb or wayland is taken as needing no display, and `display`
        // stays empty.
        if (p.substr(0, 3) != "xcb" && p.substr(0, 7) != "wayland")
            return true;
    }
    if (const char *wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        display = wayland;
        // A Wayland socket that does not answer falls through to DISPLAY, which then replaces the
        // name. If DISPLAY is unset, the Wayland name stays for the messages.
        if (waylandAnswers(display))
            return true;
    }
    if (const char *x = std::getenv("DISPLAY"); x && *x) {
        display = x;
        return xDisplayAnswers(display);
    }
    return false;
}

bool HaveQtFrontEnd()
{
#if defined(ZEV_SHELL_QT)
    return true;
#else
    return false;
#endif
}

UiChoice ChooseUi()
{
    UiChoice choice;
    if (!HaveQtFrontEnd())
        return choice;
    const char *setting = std::getenv("BREVANT_UI");
    // An unset BREVANT_UI means "auto", and any value other than "console" or "qt" behaves as
    // "auto".
    const std::string_view ui = setting ? setting : "auto";
    if (ui == "console")
        return choice;
    const bool named = isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM");
    // In automatic mode with no display variable set, the terminal is chosen without probing and
    // without setting fellBack.
    if (ui != "qt" && !named)
        return choice;
    // Qt ends the process when it cannot reach the display: ask first.
    if (DisplayAnswers(choice.display)) {
        choice.kind = UiKind::Qt;
        return choice;
    }
    if (ui == "qt")
        choice.noDisplay = true;
    else
        choice.fellBack = true;
    return choice;
}

} // namespace zev::shell
