// The line reader: every line end, lines split across reads, overlong lines, positions.
#include "codecs/line_reader.h"

#include "formats/text_encodings_test_util.h"

namespace zev::texttest {
namespace {

// One line as the reader returned it, copied out so it can be compared after the reader has moved
// on.
struct Read {
    std::string text;
    // False for a last line that has no line end, and for each piece cut from an overlong line
    // before its end.
    bool ended;
    std::uint64_t position; // after the line
};

// Reads the text to its end through a LineReader. Chunk 0 reads straight from the memory stream;
// any other value wraps the stream in a ChunkedStream of that chunk size, so lines and CR LF pairs
// can be split across reads.
std::vector<Read> readAll(const std::string &text, std::uint32_t chunk)
{
    ZevPtr<ZevStream> source(CreateMemoryStream(bytesOf(text)).get());
    if (chunk)
        source = ZevPtr<ZevStream>(ZevMake<ChunkedStream>(source.get(), chunk).get());
    LineReader reader(*source, 0);
    std::vector<Read> out;
    LineReader::Line line;
    while (reader.Next(line))
        out.push_back(
            {std::string(line.data, line.data + line.size), line.ended, reader.Position()});
    return out;
}

// A lone CR, a lone LF and a CR LF each end one line, so "a", CR, CR, LF gives "a" ended at 2 and
// then an empty line ended at 4.
TEST(LineReader, LineEndsPositionsAndCuts)
{
    // 2500 bytes come back as pieces of 1024, 1024 and 452; only the last is marked ended, and its
    // position 2501 includes the newline.
    const std::string longLine(2500, 'x');
    struct Case {
        std::string text;
        std::vector<Read> lines;
    } cases[] = {
        {"", {}},
        {"a\nbb\r\nccc\rd", {{"a", true, 2}, {"bb", true, 6}, {"ccc", true, 10}, {"d", false, 11}}},
        {"\n\r\n\r", {{"", true, 1}, {"", true, 3}, {"", true, 4}}},
        {"a\r\r\nb\n", {{"a", true, 2}, {"", true, 4}, {"b", true, 6}}},
        {longLine + "\n",
         {{std::string(1024, 'x'), false, 1024},
          {std::string(1024, 'x'), false, 2048},
          {std::string(452, 'x'), true, 2501}}},
    };
    for (const auto &c : cases) {
        // Chunks of 1 and 2 put a CR and its LF in different reads, and that must still count as
        // one line end; 4093 is larger than every text.
        for (std::uint32_t chunk : {0u, 1u, 2u, 31u, 4093u}) {
            SCOPED_TRACE(c.text.substr(0, 20) + " chunk " + std::to_string(chunk));
            const auto got = readAll(c.text, chunk);
            ASSERT_EQ(got.size(), c.lines.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].text, c.lines[i].text) << i;
                EXPECT_EQ(got[i].ended, c.lines[i].ended) << i;
                EXPECT_EQ(got[i].position, c.lines[i].position) << i;
            }
        }
    }
}

} // namespace
} // namespace zev::texttest
