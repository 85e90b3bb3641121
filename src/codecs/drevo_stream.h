// ZevDrevoEncoder: the writing coder that compresses with method 10 ("Drevo Implode").
#pragma once

#include "codecs/encoder_stream.h"

#include <cstdint>

namespace zev {

class ZevDrevoEncoder : public ZevEngineEncoder {
public:
    static constexpr std::uint32_t kClassId = 227;

    // Use CreateDrevoEncoder.
    ZevDrevoEncoder(std::uint32_t dictionarySize, std::uint32_t mode)
        : m_dictionarySize(dictionarySize), m_mode(mode)
    {
    }

    // The dictionary size.
    std::uint64_t GetCoderValue() override { return m_dictionarySize; }
    std::uint32_t Mode() const noexcept { return m_mode; }

protected:
    std::uint32_t OwnClassId() const override { return kClassId; }
    std::uint32_t WorkSize() const override;
    int StartEngine(WriteOutput write, void *work, void *user) override;
    int WriteEngine(void *work, const std::uint8_t *bytes, std::uint32_t count) override;
    int FinishEngine(void *work) override;

private:
    std::uint32_t m_dictionarySize;
    std::uint32_t m_mode;
};

// An encoder writing into `below` with a dictionary of 1,024, 2,048 or 4,096 bytes and the literal
// mode in the low byte of `mode` (0 binary, 1 ASCII). 104 for another size or a null stream.
// Attached at once and ready for writing; Close ends the data.
ZevPtr<ZevDrevoEncoder> CreateDrevoEncoder(ZevStream *below, std::uint32_t dictionarySize,
                                           std::uint32_t mode);

} // namespace zev
