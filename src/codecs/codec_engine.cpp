// Work-area sizes of the codec engines.
#include "codecs/codec_engine.h"

#include "codecs/arj_decode.h"
#include "codecs/lzh.h"

namespace zev {

std::uint32_t CodecWorkSize(std::uint32_t code)
{
    switch (code) {
    case 8:
    case 9:
        return 448684; // deflate compressor
    case 10:
        return 36330; // method 10 implode
    case 12:
    case kDecoderCode + 12:
        return 16472; // bzip2 library state
    case kDecoderCode + 1:
        return 49481; // unshrink
    case kDecoderCode + 6:
        return 30362; // explode
    case kDecoderCode + 8:
    case kDecoderCode + 9:
        return 134900; // inflate
    case kDecoderCode + 10:
        return 12596; // method 10 explode
    case kDecoderCode + kCodecLh5:
    case kDecoderCode + kCodecLh6:
    case kDecoderCode + kCodecLh7:
    case kDecoderCode + kCodecArj:
        return kLzhWorkSize;
    case kDecoderCode + kCodecArjFast:
        return kArjFastWorkSize;
    default:
        return 0;
    }
}

} // namespace zev
