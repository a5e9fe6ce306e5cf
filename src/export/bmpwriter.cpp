/*
 * Saves a document's picture as a .bmp file through a locked target and a CSafeWriter, whose
 * Commit is the last step of a good save. The overloads that take a path lock it and pass the
 * target on to the ones that do the work. The 24-bit save stretches the source frame, or the
 * view's render when an effect is on, unless the frame can be written as it is. The 256-colour
 * save writes the export render, which the document holds until it is released at the end.
 */
#include "export/bmpwriter.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "export/gifwriter.h"
#include "export/render.h"
#include "platform/file.h"
#include "platform/stretch.h"

namespace zent {

namespace {

// Low byte first, as the BMP format stores its numbers, whatever the machine's own byte order:
// 1078 (0x0436) becomes 36 04.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

}  // namespace

Status WriteBmpFile(const std::string& path, const FormatBlock& format, const uint8_t* bits, size_t bitsSize,
                    int n) {
    CSaveTarget target;
    if (Status locked = LockSaveTarget(target, path); !locked) return locked;
    return WriteBmpFile(std::move(target), format, bits, bitsSize, n);
}

Status WriteBmpFile(CSaveTarget target, const FormatBlock& format, const uint8_t* bits, size_t bitsSize, int n) {
    const BITMAPINFOHEADER& h = format.hdr;
    // Exactly biSizeImage bytes are read from bits further down, so a shorter buffer is refused
    // before the target is touched.
    if (n < 0 || n > 256 || !bits || bitsSize < h.biSizeImage)
        return Status::Failure("the picture is not complete", 0, target.Path());
    // Where the pixels start: after the file header, the info header and n table entries. With a
    // biSize of 40 that is 54 for n = 0 and 1078 for n = 256. The write below puts out 40 header
    // bytes whatever biSize says, so callers must pass 40. The sums are 64-bit so that the limit
    // check sees a total that would wrap in 32.
    const uint64_t off = uint64_t(h.biSize) + 4u * uint32_t(n) + 14;
    const uint64_t total = off + h.biSizeImage;
    if (total > 0xFFFFFFFFu)
        return Status::Failure("the picture is too large for a bitmap file (at most 4 GiB)", EFBIG, target.Path());
    uint8_t fh[14] = {'B', 'M'};
    Put32(fh + 2, uint32_t(total));
    Put32(fh + 10, uint32_t(off));

    CSafeWriter f;
    if (Status begun = f.Begin(std::move(target), false); !begun) return begun;
    if (!f.Write(fh, sizeof fh) || !f.Write(&format, 40 + 4 * size_t(n)) || !f.Write(bits, h.biSizeImage)) {
        // The reason is taken before Abandon, so it does not depend on the state Abandon leaves.
        Status why = f.Error();
        f.Abandon();
        return why;
    }
    return f.Commit();
}

namespace {

// Why the picture of bits a pixel cannot be made: past the limit, or no
// memory for it (or no frame to make it from).
Status NoPicture(const CSaveTarget& target, const RECT& rc, int bits) {
    if (Status fits = OutputPictureFits(RenderWidth(rc), RenderHeight(rc), bits, target.Path()); !fits) return fits;
    return Status::Failure("the picture of " + std::to_string(RenderWidth(rc)) + " x " +
                               std::to_string(RenderHeight(rc)) + " pixels cannot be made",
                           0, target.Path());
}

}  // namespace

Status SaveBmpFullColor(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc) {
    CSaveTarget target;
    // Locking comes before any rendering, so a refused target costs no picture.
    if (Status locked = LockSaveTarget(target, path); !locked) return locked;
    return SaveBmpFullColor(doc, std::move(target), dc, rc);
}

Status SaveBmp256(CDocumentBase& doc, const std::string& path, Canvas* dc, const RECT& rc) {
    CSaveTarget target;
    if (Status locked = LockSaveTarget(target, path); !locked) return locked;
    return SaveBmp256(doc, std::move(target), dc, rc);
}

Status SaveBmpFullColor(CDocumentBase& doc, CSaveTarget saveTarget, Canvas* dc, const RECT& rc) {
    const RECT target = GifFrameTarget(doc, rc);
    const int w = RenderWidth(target), h = RenderHeight(target);
    FormatBlock frame;
    const uint8_t* frameBits = UsableSourceFrame(doc, frame);
    if (!frameBits || w <= 0 || h <= 0) return NoPicture(saveTarget, target, 24);
    // With an effect on, the view's picture at the target size comes first, in the frame's own depth.
    const bool effects = (doc.m_dwEffectFlags & kEffectMask) != 0;
    // The view's render has the frame's own depth, so a 32-bit frame with an effect is checked at
    // 32 bits, an 8-bit one still at 24 for the output.
    if (Status fits = OutputPictureFits(w, h, effects ? std::max<int>(24, frame.hdr.biBitCount) : 24, saveTarget.Path());
        !fits)
        return fits;

    FormatBlock full = frame;
    full.hdr.biSize = 40;
    full.hdr.biWidth = w;
    full.hdr.biHeight = h;
    full.hdr.biBitCount = 24;
    full.hdr.biCompression = BI_RGB;
    full.hdr.biClrUsed = 0;
    full.hdr.biSizeImage = uint32_t(DibImageSize(24, w, h));
    // A 24-bit frame at its own size, without effects, is the picture itself:
    // written from where it is, with no copy of it.
    if (!effects && frame.hdr.biBitCount == 24 && frame.hdr.biWidth == w &&
        frame.hdr.biHeight == h && frame.hdr.biSizeImage >= full.hdr.biSizeImage)
        return WriteBmpFile(std::move(saveTarget), full, frameBits, full.hdr.biSizeImage, 0);
    Dib out;
    if (!out.Create(full)) return NoPicture(saveTarget, target, 24);

    // With an effect on, the picture shown is the display render; it is
    // rebuilt here at the target so it is the one the view shows.
    bool stretched;
    if (effects) {
        // RenderView leaves its result in the document, so both the header and the bitmap there
        // are checked before use.
        if (!RenderView(doc, dc, target) || !doc.m_hViewFormat || doc.m_hViewBitmap.IsNull())
            return NoPicture(saveTarget, target, std::max<int>(24, frame.hdr.biBitCount));
        const Dib& view = doc.m_hViewBitmap;
        stretched = StretchToDib(view.Format(), view.Bits(), view.SizeBytes(), out);
    } else {
        stretched = StretchToDib(frame, frameBits, frame.hdr.biSizeImage, out);
    }
    if (!stretched) return NoPicture(saveTarget, target, 24);
    return WriteBmpFile(std::move(saveTarget), out.Format(), out.Bits(), out.SizeBytes(), 0);
}

Status SaveBmp256(CDocumentBase& doc, CSaveTarget saveTarget, Canvas* dc, const RECT& rc) {
    const RECT target = GifFrameTarget(doc, rc);
    Status written;
    if (PrepareExportRender(doc, dc, target) && RenderExport(doc, dc, target)) {
        const Dib& pic = doc.m_hExportBitmap;
        written = WriteBmpFile(std::move(saveTarget), *doc.m_hExportFormat, pic.Bits(), pic.SizeBytes(), 256);
    } else {
        // The target is moved from only in the other branch, so its path can still be read here.
        written = NoPicture(saveTarget, target, 8);
    }
    // Released only after the write, which reads the format and bits from the document, and on
    // failure too.
    ReleaseExportRender(doc);
    return written;
}

}  // namespace zent
