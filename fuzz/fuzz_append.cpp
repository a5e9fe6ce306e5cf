// AppendGifFile on an arbitrary existing file: afterwards the file is either
// byte-identical or a whole GIF. Whole means giflib reads it; for files that
// giflib cannot read even before the append (it refuses a GIF without images,
// and misreads an extension whose first sub-block is the terminator), every
// block must lead to the trailer and every image decode to all its pixels.
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "docs/bmpdoc.h"
#include "export/bmpwriter.h"
#include "export/gifwriter.h"
#include "export/saveloop.h"
#include "fuzz_common.h"
#include "platform/file.h"
#include "views/headless.h"
#include "views/viewcore.h"

using namespace zent;

namespace {

std::string ReadAll(const std::string& path) {
    CFileReader f(path);
    std::string s(f.Size(), '\0');
    if (!s.empty()) f.ReadExact(0, s.data(), s.size());
    return s;
}

// A small document to append: a 16 x 12 24-bit bitmap.
CDocumentBase& Source() {
    static CBmpDoc doc;
    static bool opened = [] {
        FormatBlock fmt;
        fmt.hdr.biWidth = 16;
        fmt.hdr.biHeight = 12;
        fmt.hdr.biBitCount = 24;
        fmt.hdr.biSizeImage = uint32_t(DibImageSize(24, 16, 12));
        std::string bits(fmt.hdr.biSizeImage, '\0');
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = char(i * 37);
        std::string path = fuzz::InputFile(nullptr, 0, "-source.bmp");
        return WriteBmpFile(path, fmt, reinterpret_cast<const uint8_t*>(bits.data()), bits.size(), 0) &&
               doc.OnOpenDocument(path);
    }();
    if (!opened) std::abort();
    return doc;
}

bool GiflibReadsWhole(const std::string& path) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK;
    DGifCloseFile(gif, &err);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDocumentBase& doc = Source();
    std::string path = fuzz::InputFile(data, size, "-target.gif");
    std::string before(reinterpret_cast<const char*>(data), size);
    const bool giflibBefore = GiflibReadsWhole(path);
    // The append through the save loop, as the program runs it, from a view
    // at the bitmap's own size; whatever it reports, the file is judged below.
    CHeadlessWindow wnd;
    CViewCore view(doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    wnd.SetDrawingSize(16, 12);
    if (CSaveLoop* loop = StartSaveLoop(view, path, true, nullptr))
        while (loop->IsRunning()) loop->OnSaveTimer();
    std::string after = ReadAll(path);
    if (after != before && !GiflibReadsWhole(path) && (giflibBefore || !IsWholeGif(path))) std::abort();
    return 0;
}
