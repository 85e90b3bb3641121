// The method-10 writing coder.
#include "codecs/drevo_stream.h"

#include "codecs/codec_engine.h"
#include "codecs/drevo.h"

namespace zev {

std::uint32_t ZevDrevoEncoder::WorkSize() const
{
    // Method 10's compressor area, the same figure as kDrevoImplodeWorkSize, so DrevoImplodeStart
    // finds room for its whole state there.
    return CodecWorkSize(10);
}

int ZevDrevoEncoder::StartEngine(WriteOutput write, void *work, void *user)
{
    return DrevoImplodeStart(write, work, user, m_mode, m_dictionarySize);
}

int ZevDrevoEncoder::WriteEngine(void *work, const std::uint8_t *bytes, std::uint32_t count)
{
    return DrevoImplodeWrite(work, bytes, count);
}

int ZevDrevoEncoder::FinishEngine(void *work)
{
    return DrevoImplodeFinish(work);
}

ZevPtr<ZevDrevoEncoder> CreateDrevoEncoder(ZevStream *below, std::uint32_t dictionarySize,
                                           std::uint32_t mode)
{
    // Only the size is checked here; a stream below is needed because the encoder attaches to it
    // at once.
    if (!below || (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096))
        throw ZevException(err::kBadArgument);
    // Only the low byte of the mode is kept; a low byte other than 0 or 1 is refused by
    // DrevoImplodeStart, which Begin turns into 401.
    auto encoder = ZevMake<ZevDrevoEncoder>(dictionarySize, mode & 0xFF);
    encoder->Attach(below, 0, 0);
    return encoder;
}

} // namespace zev
