// Motion JPEG samples that stand alone decode alike on any decoder: the
// input is cut into samples at every "FRAME" marker; a decoder that kept no
// state decodes all of them in order, a fresh decoder only the last. When the
// last one stands alone, both must give the same picture (or both none); a
// difference aborts. The first two bytes pick the stream's size.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/bitmap.h"
#include "platform/jpegsample.h"
#include "platform/videodecoder.h"

using namespace zent;

namespace {

// The picture as bytes, empty when the sample gave none.
std::vector<uint8_t> DecodeLast(CVideoDecoder& dec, const FormatBlock& fmt, const std::vector<std::string_view>& samples,
                                size_t first) {
    CVideoPicture pic;
    bool got = false;
    for (size_t i = first; i < samples.size(); ++i) {
        FormatBlock f = fmt;
        f.hdr.biSizeImage = uint32_t(samples[i].size());
        // Each sample in a buffer of exactly its size, so a read past it is seen.
        std::vector<uint8_t> bytes(samples[i].begin(), samples[i].end());
        got = !bytes.empty() && dec.Decode(f, bytes.data(), bytes.size(), true, pic);
    }
    if (!got) return {};
    CPictureConverter conv;
    Dib out;
    if (!conv.Convert(pic, out)) return {};
    return std::vector<uint8_t>(out.Bits(), out.Bits() + out.SizeBytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    FormatBlock fmt;
    fmt.hdr.biCompression = FourCC('M', 'J', 'P', 'G');
    fmt.hdr.biWidth = 1 + data[0] % 96;
    fmt.hdr.biHeight = 1 + data[1] % 72;
    fmt.hdr.biBitCount = 24;
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<std::string_view> samples;
    for (;;) {
        const size_t cut = rest.find("FRAME");
        samples.push_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 5);
    }
    CVideoDecoder history, fresh;
    if (!history.Prepare(fmt) || !fresh.Prepare(fmt)) return 0;
    const std::vector<uint8_t> a = DecodeLast(history, fmt, samples, 0);
    const std::string_view last = samples.back();
    const bool alone = InspectJpegSample(reinterpret_cast<const uint8_t*>(last.data()), last.size(),
                                         fmt.hdr.biWidth, fmt.hdr.biHeight)
                           .standsAlone;
    // The decoder kept no state from the samples before the last one.
    if (!alone || !history.KeptNoState()) return 0;
    const std::vector<uint8_t> b = DecodeLast(fresh, fmt, samples, samples.size() - 1);
    if (a != b) std::abort();
    return 0;
}
