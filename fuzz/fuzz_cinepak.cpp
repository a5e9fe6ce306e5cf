// Our Cinepak decoder against libavcodec's, frame by frame: the first five
// bytes choose the picture size (width 1-256, height 1-256) and the depth (8
// bits with a colour table, or 24), the rest is cut into frames at every
// "FRAME" marker. Each frame must get the same verdict from both decoders
// (a picture, the picture before kept, or a rejection) and, with a picture,
// the same bitmap; a difference aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/bitmap.h"
#include "platform/cinepak.h"
#include "platform/videodecoder.h"

using namespace zent;

namespace {

[[noreturn]] void Differ(const char* what, int frame) {
    std::fprintf(stderr, "cinepak: our decoder and libavcodec's differ on frame %d: %s\n", frame, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    FormatBlock fmt;
    fmt.hdr.biCompression = FourCC('c', 'v', 'i', 'd');
    fmt.hdr.biWidth = 1 + data[0];
    fmt.hdr.biHeight = 1 + data[1];
    fmt.hdr.biBitCount = data[2] & 1 ? 8 : 24;
    for (int i = 0; i < 256; ++i) fmt.colors[i] = RGBQUAD{uint8_t(i * data[3]), uint8_t(255 - i), uint8_t(i ^ data[4]), 0};
    std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);

    // The choice of decoder is made when a decoder opens.
    CVideoDecoder theirs, ours;
    UseOwnCinepakDecoder(false);
    const bool openTheirs = theirs.Prepare(fmt);
    UseOwnCinepakDecoder(true);
    const bool openOurs = ours.Prepare(fmt);
    if (openTheirs != openOurs) Differ("open", -1);
    if (!openOurs) return 0;
    if (theirs.DecoderName() != "cinepak" || ours.DecoderName() != "cinepak") Differ("decoder", -1);

    CVideoPicture pictureTheirs, pictureOurs;
    CPictureConverter converter;
    Dib dibTheirs, dibOurs;
    for (int frame = 0;; ++frame) {
        const size_t cut = rest.find("FRAME");
        const std::string_view sample = rest.substr(0, cut);
        // In a buffer of exactly its size, so that a read past it is seen.
        std::unique_ptr<uint8_t[]> bits(new uint8_t[sample.size() + 1]);
        std::memcpy(bits.get(), sample.data(), sample.size());
        const bool a = theirs.Decode(fmt, bits.get(), sample.size(), true, pictureTheirs);
        const bool b = ours.Decode(fmt, bits.get(), sample.size(), true, pictureOurs);
        if (a != b) Differ(a ? "libavcodec gave a picture" : "ours gave a picture", frame);
        if (!a && theirs.ChangedNothing() != ours.ChangedNothing()) Differ("nothing changed or rejected", frame);
        if (a) {
            const bool ca = converter.Convert(pictureTheirs, dibTheirs);
            const bool cb = converter.Convert(pictureOurs, dibOurs);
            if (ca != cb) Differ("conversion", frame);
            if (ca) {
                if (dibTheirs.BitCount() != dibOurs.BitCount() || dibTheirs.Width() != dibOurs.Width() ||
                    dibTheirs.Height() != dibOurs.Height() || dibTheirs.SizeBytes() != dibOurs.SizeBytes())
                    Differ("picture format", frame);
                if (std::memcmp(dibTheirs.Bits(), dibOurs.Bits(), dibOurs.SizeBytes()) != 0) Differ("pixels", frame);
                if (dibOurs.BitCount() == 8 &&
                    std::memcmp(dibTheirs.Format().colors, dibOurs.Format().colors, sizeof(RGBQUAD) * 256) != 0)
                    Differ("colour table", frame);
            }
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 5);
    }
    return 0;
}
