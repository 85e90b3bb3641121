// The terminal of the terminal front end.
#include "cmndlg/terminal_io.h"

#include "cmndlg/dialog_texts.h"

#include <iostream>

#include "platform/terminal/echo_off.h"
#include <unistd.h>

namespace zev::cmndlg {

using terminal::EchoOff;

ConsoleIo &ConsoleIo::Process()
{
    // The process has one terminal; every dialog of every thread shares it (and its lock).
    static ConsoleIo io(std::cin, std::cerr, isatty(STDIN_FILENO) ? STDIN_FILENO : -1,
                        isatty(STDERR_FILENO) != 0);
    return io;
}

void ConsoleIo::Write(std::u16string_view text)
{
    ClearBar();
    std::string bytes = ToUtf8(text);
    // The dialogs' texts use "\r\n" inside; a terminal line needs only "\n".
    std::string clean;
    clean.reserve(bytes.size());
    for (char c : bytes)
        if (c != '\r')
            clean.push_back(c);
    m_out << clean;
    m_out.flush();
}

void ConsoleIo::WriteLine(std::u16string_view text)
{
    Write(text);
    m_out << '\n';
    m_out.flush();
}

bool ConsoleIo::ReadLine(std::string &line, bool secret)
{
    ClearBar();
    line.clear();
    if (!m_in.good())
        return false;
    EchoOff quiet(secret ? m_inputFd : -1);
    if (!std::getline(m_in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void ConsoleIo::ShowBar(std::u16string_view line)
{
    if (m_terminal) {
        m_out << "\r\x1b[K" << ToUtf8(line);
        m_barShown = true;
    } else {
        m_out << ToUtf8(line) << '\n';
    }
    m_out.flush();
}

void ConsoleIo::ClearBar()
{
    if (!m_barShown)
        return;
    m_out << "\r\x1b[K";
    m_out.flush();
    m_barShown = false;
}

} // namespace zev::cmndlg
