// The lines of the action-details dialog and its terminal form.
#include "cmndlg/action_details.h"

#include "cmndlg/dialog_texts.h"
#include "platform/terminal/screen.h"

namespace zev::cmndlg {

namespace {

// Texts of the phases, for records whose display text was never set.
std::u16string_view phaseText(std::uint64_t type)
{
    // Only record types 10, 12 and 14 have a fallback phase text; any other type gives an empty
    // view, and the line then shows the record's name alone.
    switch (type) {
    case 10:
        return Text(152);
    case 12:
        return Text(135);
    case 14:
        return Text(151);
    default:
        return {};
    }
}

} // namespace

std::vector<DetailLine> DetailLines(ZevActionDetails &details)
{
    std::vector<DetailLine> lines;
    struct Step {
        const DetailRecord *record;
        std::size_t depth;
    };
    // Only the first top-level record is pushed here; each further sibling is pushed when the one
    // before it is popped, so details with no first record yield no lines.
    std::vector<Step> pending;
    if (const DetailRecord *first = details.FirstRecord())
        pending.push_back({first, 0});
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        const DetailRecord &record = *step.record;
        DetailLine line;
        line.depth = step.depth;
        line.result = record.result;
        line.text = record.text.View();
        if (line.text.empty()) {
            line.text = phaseText(record.type);
            // A space goes between phase text and name only when both exist: a type-10 record
            // named "a.txt" reads Text(152) + " a.txt", an unknown type just "a.txt".
            if (!record.name.View().empty()) {
                if (!line.text.empty())
                    line.text += u' ';
                line.text += record.name.View();
            }
        }
        lines.push_back(std::move(line));
        // The sibling waits below the children, so the children come first.
        if (const DetailRecord *next = details.NextSibling(&record))
            pending.push_back({next, step.depth});
        // A child sits one level deeper than its parent, while the sibling pushed above keeps the
        // parent's depth.
        if (const DetailRecord *child = details.FirstChild(&record))
            pending.push_back({child, step.depth + 1});
    }
    return lines;
}

std::u16string DetailText(const DetailLine &line)
{
    if (line.result == 0)
        return line.text;
    // The result is printed as unsigned 32-bit, so -1 reads 4294967295 rather than the 64-bit
    // 18446744073709551615 a direct cast would give.
    return line.text + u" : " + std::u16string(Text(161)) + u' ' +
           Number(static_cast<std::uint64_t>(static_cast<std::uint32_t>(line.result)));
}

void ConsoleShowActionDetails(ConsoleIo &io, const std::vector<DetailLine> &lines)
{
    io.WriteLine(ui::kDetailsCaption);
    // Two spaces per level plus two: depth 0 gets 2 spaces, depth 2 gets 6.
    for (const DetailLine &line : lines)
        io.WriteLine(std::u16string(2 * (line.depth + 1), u' ') +
                     terminal::ForTerminal(DetailText(line)));
}

} // namespace zev::cmndlg
