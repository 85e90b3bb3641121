// Compressing into gzip files: the same members whatever the number of threads, and what gzip
// decodes back.
#include "tar_test_util.h"

#include "codecs/deflate_pieces.h"

#include "formats/gzip_bzip2/compressing_stream.h"

namespace zev {
namespace {

using namespace formattest;

TEST(CompressingStream, GzipOutputIsTheSameForEveryThreadCount)
{
    // Three whole deflate pieces plus 12345 bytes, so the input ends in a fourth, partial piece
    // and there is more than one piece for each thread to take.
    const Bytes text = test::makeText(3 * kDeflatePiece + 12345);
    Bytes first;
    for (unsigned threads : {1u, 2u, 5u}) {
        ZevPtr<ZevMemoryStream> out = CreateMemoryStream();
        CompressionSetup setup;
        setup.threads = threads;
        setup.gzipName = "name";
        auto coder = CreateCompressingStream(out.get(), setup);
        ASSERT_EQ(coder->Write(text.data(), static_cast<std::uint32_t>(text.size())), text.size());
        coder->Close();
        // The single-thread output becomes the reference, and the two- and five-thread outputs
        // must match it byte for byte.
        if (first.empty())
            first = out->Bytes();
        else
            EXPECT_TRUE(out->Bytes() == first) << threads;
    }
    // Without gzip installed, only the equality across thread counts is checked.
    if (test::haveProgram("gzip")) {
        test::ScratchDir dir;
        test::writeFile(dir / "t.gz", first);
        test::writeFile(dir / "t", text);
        // The pipeline's exit status is that of cmp, which is 0 only when gzip's decoded output
        // equals the original text.
        EXPECT_EQ(test::runCommand("gzip -dc '" + (dir / "t.gz").string() + "' | cmp - '" +
                                   (dir / "t").string() + "'"),
                  0);
    }
}

} // namespace
} // namespace zev
