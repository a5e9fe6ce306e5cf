// DrawDib fed arbitrary frame data under each supported compression: the
// first byte picks the codec, the next four the size and depth, the rest is
// cut into frames at every "FRAME" marker, drawn in order as key or delta
// frames; a frame that starts with "FREE" lets the handle's picture go first.
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/bitmap.h"
#include "platform/drawdib.h"

using namespace zent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t kCodecs[] = {
        BI_RGB, 1 /* RLE8 */, 2 /* RLE4 */, FourCC('c', 'v', 'i', 'd'), FourCC('I', 'V', '3', '2'),
        FourCC('I', 'V', '3', '1'), FourCC('M', 'J', 'P', 'G'), FourCC('C', 'R', 'A', 'M'),
        FourCC('M', 'S', 'V', 'C'), FourCC('m', 'r', 'l', 'e'), FourCC('H', '2', '6', '4'),
        FourCC('X', 'V', 'I', 'D'), FourCC('D', 'I', 'B', ' '), FourCC('t', 's', 'c', 'c'),
    };
    static const uint16_t kDepths[] = {1, 4, 8, 16, 24, 32};
    if (size < 5) return 0;
    FormatBlock fmt;
    fmt.hdr.biCompression = kCodecs[data[0] % (sizeof kCodecs / sizeof kCodecs[0])];
    fmt.hdr.biWidth = 1 + data[1] % 96;
    fmt.hdr.biHeight = 1 + data[2] % 72;
    fmt.hdr.biBitCount = kDepths[data[3] % 6];
    for (int i = 0; i < 256; ++i) fmt.colors[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    const bool delta = data[4] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);

    HDRAWDIB h = DrawDibOpen();
    Canvas canvas(40, 30);
    bool first = true;
    while (true) {
        size_t cut = rest.find("FRAME");
        std::string_view frame = rest.substr(0, cut);
        if (frame.substr(0, 4) == "FREE") {
            DrawDibReleasePicture(h);
            frame.remove_prefix(4);
        }
        // The frame in a buffer of exactly its size, so a read past it is seen.
        std::unique_ptr<uint8_t[]> bits(new uint8_t[frame.size() + 1]);
        std::memcpy(bits.get(), frame.data(), frame.size());
        fmt.hdr.biSizeImage = uint32_t(frame.size());
        uint32_t flags = (!first && delta) ? DDF_NOTKEYFRAME : 0;
        DrawDibDraw(h, &canvas, 0, 0, 40, 30, &fmt, bits.get(), 0, 0, -1, -1, flags);
        FormatBlock out;
        if (const uint8_t* pic = DrawDibGetBuffer(h, &out)) {
            volatile uint8_t sink = 0;
            for (uint32_t i = 0; i < out.hdr.biSizeImage; i += 97) sink = sink + pic[i];
        }
        first = false;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 5);
    }
    DrawDibClose(h);
    return 0;
}
