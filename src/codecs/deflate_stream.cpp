// The Deflate and Deflate64 writing coder.
#include "codecs/deflate_stream.h"

#include "codecs/codec_engine.h"
#include "codecs/deflate.h"

namespace zev {

// Clamps the level to 1 to 9 with 5 as the default: 0 gives 5, 12 gives 9, and 3 stays 3.
void ZevDeflateEncoder::Begin()
{
    m_level = m_param1 == 0 ? 5u : (m_param1 > 9 ? 9u : m_param1);
    ZevEngineEncoder::Begin();
}

std::uint32_t ZevDeflateEncoder::WorkSize() const
{
    return CodecWorkSize(m_method);
}

int ZevDeflateEncoder::StartEngine(WriteOutput write, void *work, void *user)
{
    // Method 8 passes 1 as the last DeflateStart argument and method 9 passes 0.
    return DeflateStart(write, work, user, static_cast<int>(m_level), m_method == 8 ? 1 : 0);
}

int ZevDeflateEncoder::WriteEngine(void *work, const std::uint8_t *bytes, std::uint32_t count)
{
    return DeflateWrite(work, bytes, count);
}

int ZevDeflateEncoder::FinishEngine(void *work)
{
    return DeflateFinish(work);
}

ZevPtr<ZevDeflateEncoder> CreateDeflateEncoder(ZevStream *below, std::uint32_t method,
                                               std::uint32_t level)
{
    // Bad input is rejected before any encoder is made.
    if ((method != 8 && method != 9) || !below)
        throw ZevException(err::kBadArgument);
    auto encoder = ZevMake<ZevDeflateEncoder>(method);
    // Only the low 16 bits of level reach Attach, so 0x10003 arrives as 3 and Begin then keeps it
    // as 3.
    encoder->Attach(below, static_cast<std::uint16_t>(level & 0xFFFF), 0);
    return encoder;
}

} // namespace zev
