// The record tree of an operation as dialog 135 ("Erreurs et avertissements") shows it: one line
// per record, indented by its depth, with the result of the records that failed.
#pragma once

#include "cmndlg/progress.h"
#include "cmndlg/terminal_io.h"

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace zev::cmndlg {

struct DetailLine {
    std::size_t depth = 0; // 0 for the top-level records
    std::u16string text;   // what the progress dialog showed for it, else its name
    std::int32_t result = 0;
};

// The records of `details` depth first (each record before its children). The walk keeps its
// own stack, so a deep tree costs no recursion.
std::vector<DetailLine> DetailLines(ZevActionDetails &details);

// A line's text with its result ("... : Erreur 1002") when the record failed.
std::u16string DetailText(const DetailLine &line);

// The terminal form: the caption, then one indented line per record (names escaped).
void ConsoleShowActionDetails(ConsoleIo &io, const std::vector<DetailLine> &lines);

#if ZEV_CMNDLG_QT
namespace qtui {
// Dialog 135: the tree (231) with "OK" (1) and "Aide" (9), modal on `owner`.
void ShowActionDetails(const std::vector<DetailLine> &lines, std::uint32_t helpId,
                       const char *helpFile, QWidget *owner);
} // namespace qtui
#endif

} // namespace zev::cmndlg
