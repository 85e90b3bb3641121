// The strong decrypting filter over raw streams that lend their bytes in place and over streams
// that only read, with the input cut into every kind of piece: same data, same errors.
#include "crypto/strong_filter.h"

#include "crypto/strong_decrypt.h"
#include "crypto/strong_encrypt.h"
#include "crypto_test_util.h"
#include "engine/archive_context.h"
#include "io/memory_stream.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zev::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Password final : public ZevImpl<ZevPasswordListener> {
public:
    std::int32_t GetPassword(ZevObject *, const char16_t *, std::int32_t, std::int32_t,
                             std::int32_t, ZevBuffer &password, void *) override
    {
        password.Assign("pw", 2);
        return kAnswerContinue;
    }
};

struct Entry {
    Bytes stored; // decryption header, then the data
    std::size_t header = 0;
    EncryptedEntry info{};
};

Entry makeEntry(const ZevPtr<CryptoProvider> &provider, int row, const Bytes &plain)
{
    StrongKeySet set(provider, row, kStrongPassword, reinterpret_cast<const std::uint8_t *>("pw"),
                     2);
    auto entry = set.NextEntry();
    Bytes data = plain;
    data.resize(plain.size() + 16);
    std::size_t size = plain.size();
    entry.fileKey->Encrypt(true, data.data(), &size, data.size());
    data.resize(size);
    Entry e;
    e.stored = entry.header;
    e.header = entry.header.size();
    e.stored.insert(e.stored.end(), data.begin(), data.end());
    e.info.flags = 0x41;
    e.info.compressedSize = e.stored.size();
    e.info.uncompressedSize = plain.size();
    return e;
}

struct Outcome {
    Bytes data;
    std::int32_t code = 0;
    bool operator==(const Outcome &) const = default;
};

// Reads the entry through a raw stream of pieces; the code of the error that ended it, if any.
Outcome read(const ZevPtr<CryptoProvider> &provider, const Bytes &stored,
             const EncryptedEntry &info, std::uint32_t piece, bool lends, std::size_t chunk)
{
    auto context = CreateArchiveContext(CreateRootObject(0, u"strong").get());
    auto listener = ZevMake<Password>();
    context->SetPasswordListener(listener.get());
    ZevPtr<ZevObject> previous;
    context->SetNamedObject(previous, CryptoProvider::kContextName, provider.get());
    auto raw = ZevMake<testutil::Pieces>(CreateMemoryStream(stored).get(), piece, lends);
    Outcome out;
    try {
        auto stream = OpenDecryptingStream(context.get(), nullptr, raw.get(), info);
        Bytes buffer(chunk);
        while (std::uint32_t n = stream->Read(buffer.data(), std::uint32_t(chunk)))
            out.data.insert(out.data.end(), buffer.begin(), buffer.begin() + n);
    } catch (const ZevException &e) {
        out.code = e.Code();
    }
    // The road asked for is the road taken.
    EXPECT_EQ(raw->lends > 0, lends);
    return out;
}

// Pieces of 1 and 31 bytes split blocks everywhere; 16385 straddles a round; reads of 5000 go
// through the filter's buffer, of 16384 and 20000 straight into the caller's.
constexpr std::uint32_t kPieces[] = {1, 31, 4093, 16385, 1u << 30};
constexpr std::size_t kChunks[] = {5000, 16384, 20000};

TEST(StrongDecryptFilter, LentAndReadInputGiveTheSameData)
{
    const auto service = CryptoProvider::Create();
    const auto software = CryptoProvider::Create(cryptoapi::kWithoutAes);
    struct Case {
        const char *what;
        ZevPtr<CryptoProvider> provider;
        int row;
    };
    const Case cases[] = {{"AES-256", service, 2},
                          {"AES-128 on the software cipher", software, 4},
                          {"3DES", service, 5},
                          {"RC4, a stream cipher", service, 14}};
    for (const Case &c : cases) {
        for (std::size_t size : {0, 7, 16, 17, 16384, 16400, 40001}) {
            const Bytes plain = test::makeBinary(size, std::uint32_t(size + 3));
            const Entry e = makeEntry(c.provider, c.row, plain);
            for (std::uint32_t piece : kPieces)
                for (bool lends : {true, false})
                    for (std::size_t chunk : kChunks) {
                        SCOPED_TRACE(testing::Message()
                                     << c.what << ", " << size << " bytes, pieces of " << piece
                                     << (lends ? " lent" : " read") << ", reads of " << chunk);
                        EXPECT_EQ(read(c.provider, e.stored, e.info, piece, lends, chunk),
                                  (Outcome{plain, 0}));
                    }
        }
    }
}

// Damage at the end: the data cut inside a block or by a whole block, a changed padding byte.
// Both roads stop with 508 at the same byte whatever the pieces.
TEST(StrongDecryptFilter, DamagedEndsGiveTheSameErrorOnBothRoads)
{
    const auto provider = CryptoProvider::Create();
    const Bytes plain = test::makeText(20000, 9);
    const Entry e = makeEntry(provider, 2, plain);
    struct Damage {
        const char *what;
        std::size_t cut;
        bool flipLast;
    };
    for (const Damage &d :
         {Damage{"cut inside a block", 5, false}, Damage{"cut by a block", 16, false},
          Damage{"padding changed", 0, true}}) {
        Bytes stored(e.stored.begin(), e.stored.end() - std::ptrdiff_t(d.cut));
        if (d.flipLast)
            stored.back() ^= 0x40;
        EncryptedEntry info = e.info;
        info.compressedSize = stored.size();
        const Outcome reference = read(provider, stored, info, 1u << 30, false, 16384);
        SCOPED_TRACE(d.what);
        EXPECT_EQ(reference.code, kErrStrongBadData);
        for (std::uint32_t piece : kPieces)
            for (bool lends : {true, false}) {
                SCOPED_TRACE(testing::Message() << "pieces of " << piece << (lends ? " lent" : ""));
                EXPECT_EQ(read(provider, stored, info, piece, lends, 16384), reference);
            }
    }
}

} // namespace
} // namespace zev::crypto
