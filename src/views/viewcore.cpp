#include "views/viewcore.h"

#include <algorithm>
#include <iterator>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "docs/gifdoc.h"
#include "export/render.h"
#include "platform/stretch.h"
#include "res/resource.h"

namespace zent {

namespace {


// The current frame as the format block and frame buffer hold it, with the
// image size limited to the bytes the buffer really has.
const uint8_t* CurrentFrameData(const CDocumentBase& doc, FormatBlock& fmt) {
    if (!doc.m_hFormat || doc.m_hFrameBits.empty() || doc.FirstLoadPending()) return nullptr;
    fmt = *doc.m_hFormat;
    fmt.hdr.biSizeImage = uint32_t(std::min<uint64_t>(fmt.hdr.biSizeImage, doc.m_hFrameBits.size()));
    return doc.m_hFrameBits.data();
}

// One row of a 24-bit or 8-bit picture as surface pixels.
void CopyRow24(const uint8_t* src, uint32_t* dst, int n) {
    // Four bytes read per pixel (blue, green, red and the next pixel's blue);
    // the last pixel is read byte by byte so no read passes the row.
    int i = 0;
    for (; i + 1 < n; ++i, src += 3) {
        uint32_t v;
        std::memcpy(&v, src, 4);
        dst[i] = v | 0xFF000000u;
    }
    if (i < n) dst[i] = RgbToCanvas(src[2], src[1], src[0]);
}

void CopyRow8(const uint8_t* src, uint32_t* dst, int n, const uint32_t* lut) {
    for (int i = 0; i < n; ++i) dst[i] = lut[src[i]];
}

void FillLut(const RGBQUAD* colors, uint32_t* lut) {
    for (int i = 0; i < 256; ++i) lut[i] = RgbToCanvas(colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue);
}

// Copies the display picture 1:1 onto the surface at (x, y), clipped. The
// common depths are copied row by row; the others go through the stretching
// copy at the same size.
void CopyViewPicture(CDocumentBase& doc, Canvas& dc, int x, int y) {
    const Dib& pic = doc.m_hViewBitmap;
    if (pic.IsNull()) return;
    const int bits = pic.BitCount();
    if (bits != 24 && bits != 8) {
        StretchToCanvas(pic.Format(), pic.Bits(), pic.SizeBytes(), dc, x, y, pic.Width(), pic.Height());
        return;
    }
    const int x0 = std::max(0, -x), x1 = std::min(pic.Width(), dc.Width() - x);
    const int y0 = std::max(0, -y), y1 = std::min(pic.Height(), dc.Height() - y);
    if (x0 >= x1 || y0 >= y1) return;
    uint32_t lut[256];
    if (bits == 8) FillLut(pic.Format().colors, lut);
    for (int ty = y0; ty < y1; ++ty) {
        const uint8_t* src = pic.Row(pic.Height() - 1 - ty) + size_t(x0) * (bits / 8);
        uint32_t* dst = dc.Row(y + ty) + (x + x0);
        if (bits == 24)
            CopyRow24(src, dst, x1 - x0);
        else
            CopyRow8(src, dst, x1 - x0, lut);
    }
}

}  // namespace

CViewCore::CViewCore(CDocumentBase& doc, IViewWindow& wnd) : m_doc(doc), m_wnd(wnd) {}
CViewCore::~CViewCore() {
    // A save still running is finished (frames so far, trailer) with its
    // dialog, while the window it talks to is still there.
    m_pSaveLoop.reset();
}

void CViewCore::SetSaveTimer(int ms) { m_wnd.SetTimer(id::ID_TIMER_GIFSAVE, ms); }
void CViewCore::KillSaveTimer() { m_wnd.KillTimer(id::ID_TIMER_GIFSAVE); }

void CViewCore::FollowSavedFrame() {
    if (HasScrollBar()) m_wnd.SetScrollPos(m_doc.m_nCurFrame);
    m_wnd.OnFrameChanged();
}

CSaveLoop& CViewCore::ResetSaveLoop() {
    m_pSaveLoop.reset();  // a previous loop that still ran is finished first
    m_pSaveLoop = std::make_unique<CSaveLoop>(*this);
    return *m_pSaveLoop;
}

void CViewCore::GetFrameSize(int& w, int& h) const {
    w = h = 0;
    if (const auto screen = m_doc.Screen()) {
        w = screen->width;
        h = screen->height;
        return;
    }
    if (m_doc.m_hFormat) {
        w = m_doc.m_hFormat->hdr.biWidth;
        h = m_doc.FrameHeight();
    }
}

void CViewCore::GetClientExtents(int& w, int& h) const {
    RECT rc = m_wnd.GetClientRect();
    w = rc.right - rc.left + 1;
    h = rc.bottom - rc.top + 1;
}

// ---- fitting and zoom ----

void CViewCore::OnInitialUpdate() {
    if (HasScrollBar()) m_wnd.SetScrollRange(0, m_doc.m_nFrameCount - 1);
    int w, h;
    GetFrameSize(w, h);
    // The visible client area is one pixel short of the frame in each
    // direction; the drawing extents are then exactly the frame size.
    m_wnd.ResizeClient(std::max(w - 1, 0), std::max(h - 1, 0));
    m_bInitialized = 1;
}

void CViewCore::ZoomTo(int percent) {
    int w, h;
    GetFrameSize(w, h);
    const int zw = int(int64_t(percent) * w / 100), zh = int(int64_t(percent) * h / 100);
    m_wnd.ResizeClient(std::max(zw - 1, 0), std::max(zh - 1, 0));
}

// ---- drawing ----

void CViewCore::DrawFrame() {
    // A GIF document's frame is its composed screen: drawn whole like the others.
    if (m_wnd.ShowsPicture() || IsMovieLike(Type())) DrawWholeFrame();
    m_wnd.UpdateWindow();
}

void CViewCore::DrawWholeFrame() {
    const RECT rc = m_wnd.GetClientRect();
    int w, h;
    GetClientExtents(w, h);
    Canvas& dc = m_wnd.GetCanvas();
    FormatBlock fmt;
    const uint8_t* bits = CurrentFrameData(m_doc, fmt);
    if (DrawGifChange(fmt, bits)) return;
    if (m_doc.m_dwEffectFlags & kEffectMask) {
        // Movie and AVI frames are only decompressed here; the render takes
        // DrawDib's picture. Bitmaps render straight from their own frame.
        if (IsMovieLike(Type()) && bits)
            DrawDibDraw(m_doc.m_hDrawDib, &dc, 0, 0, w, h, &fmt, bits, 0, 0, -1, -1,
                        m_doc.m_dwDrawFlags | DDF_DONTDRAW, m_doc.m_nLoadSerial);
        if (RenderView(m_doc, &dc, rc)) CopyViewPicture(m_doc, dc, 0, 0);
    } else if (bits) {
        DrawDibDraw(m_doc.m_hDrawDib, &dc, 0, 0, w, h, &fmt, bits, 0, 0, -1, -1, m_doc.m_dwDrawFlags,
                    m_doc.m_nLoadSerial);
    }
}

bool CViewCore::DrawGifChange(const FormatBlock& fmt, const uint8_t* bits) {
    const int shown = m_nShownGif;
    m_nShownGif = -1;
    const auto* gif = dynamic_cast<const CGifDoc*>(&m_doc);
    if (!gif || !bits || (m_doc.m_dwEffectFlags & kEffectMask)) return false;
    int w, h;
    GetClientExtents(w, h);
    Canvas& dc = m_wnd.GetCanvas();
    const BITMAPINFOHEADER& hd = fmt.hdr;
    if (w != gif->m_nScreenWidth || h != gif->m_nScreenHeight || hd.biBitCount != 24 || hd.biWidth != w ||
        hd.biHeight != h || fmt.hdr.biSizeImage < DibImageSize(24, w, h) || dc.Width() < w || dc.Height() < h)
        return false;
    m_nShownGif = m_doc.m_nCurFrame;  // what the canvas shows after this draw
    RECT r;
    if (!gif->ChangedSince(shown, r)) r = RECT{0, 0, w, h};  // copied whole
    const size_t stride = size_t(DibStride(24, w));
    for (int y = std::max(0, int(r.top)); y < std::min(h, int(r.bottom)); ++y) {
        const int x0 = std::max(0, int(r.left)), x1 = std::min(w, int(r.right));
        if (x0 < x1) CopyRow24(bits + size_t(h - 1 - y) * stride + 3 * size_t(x0), dc.Row(y) + x0, x1 - x0);
    }
    return true;
}

void CViewCore::OnSize() {
    m_nShownGif = -1;  // the canvas is drawn whole at its new size
    if (m_bInitialized != 1) return;
    const DocType t = Type();
    // A document whose first load is still to come has nothing to reload.
    if (t == DocType::Bmp || m_doc.FirstLoadPending()) return;
    // A failed reload leaves the picture the document holds; the repaint shows it.
    (void)m_doc.LoadFrame(m_doc.m_nCurFrame, SeekMode::Reload);
    m_wnd.SetScrollPos(m_doc.m_nCurFrame);
    m_wnd.OnFrameChanged();
}

std::string CViewCore::FramePaneText() const {
    char text[64];
    std::snprintf(text, sizeof text, "ﾌﾚｰﾑ %d", m_doc.m_nCurFrame + 1);
    return text;
}

std::string CViewCore::SizePaneText() const {
    int w, h;
    GetClientExtents(w, h);
    char text[64];
    std::snprintf(text, sizeof text, "ｻｲｽﾞ %d x %d", h, w);
    return text;
}

// ---- commands ----

bool CViewCore::HandlesCommand(int cmd) const {
    using namespace id;
    const DocType t = Type();
    switch (cmd) {
    case ID_ZOOM_50: case ID_ZOOM_75: case ID_ZOOM_100: case ID_ZOOM_150: case ID_ZOOM_200:
    case ID_GLASS: case ID_INVERT: case ID_SAVE_IMAGE: case ID_SAVE_SETTINGS:
        return true;
    case ID_PLAY: case ID_STOP: case ID_REPEAT: case ID_NEXT_FRAME: case ID_PREV_FRAME:
    case ID_FIRST_FRAME: case ID_LAST_FRAME:
        return t != DocType::Bmp;
    case ID_NEXT_TRACK: case ID_PREV_TRACK:
        return IsMovieLike(t);
    default:
        return false;
    }
}

bool CViewCore::OnCommand(int cmd) {
    using namespace id;
    if (!HandlesCommand(cmd)) return false;
    switch (cmd) {
    case ID_ZOOM_50: ZoomTo(50); return true;
    case ID_ZOOM_75: ZoomTo(75); return true;
    case ID_ZOOM_100: ZoomTo(100); return true;
    case ID_ZOOM_150: ZoomTo(150); return true;
    case ID_ZOOM_200: ZoomTo(200); return true;
    case ID_PLAY: OnPlay(); return true;
    case ID_STOP: OnStop(); return true;
    case ID_REPEAT: OnRepeat(); return true;
    case ID_NEXT_FRAME: OnNextFrame(); return true;
    case ID_PREV_FRAME: OnPrevFrame(); return true;
    case ID_FIRST_FRAME: OnFirstFrame(); return true;
    case ID_LAST_FRAME: OnLastFrame(); return true;
    case ID_NEXT_TRACK: OnNextTrack(); return true;
    case ID_PREV_TRACK: OnPrevTrack(); return true;
    case ID_GLASS: OnGlass(); return true;
    case ID_INVERT: OnInvert(); return true;
    default:
        // Save image and export settings run outside the view behaviour
        // (dialogs, the save command); the caller carries them out.
        return false;
    }
}

bool CViewCore::OnUpdateCommand(int cmd, CmdUI& ui) const {
    using namespace id;
    ui = CmdUI{};
    if (cmd == ID_INDICATOR_FRAME || cmd == ID_INDICATOR_SIZE) {
        ui.enabled = true;
        return true;
    }
    if (!HandlesCommand(cmd)) return false;
    const bool playing = m_bPlaying != 0;
    switch (cmd) {
    case ID_PLAY: case ID_NEXT_FRAME: case ID_PREV_FRAME:
        ui.enabled = !playing;
        break;
    case ID_SAVE_IMAGE:
        // The bitmap view has no rule for it: always enabled.
        ui.enabled = Type() == DocType::Bmp || !playing;
        break;
    case ID_STOP:
        ui.enabled = playing;
        break;
    case ID_REPEAT:
        ui.enabled = true;
        ui.checked = m_bRepeat != 0;
        break;
    case ID_NEXT_TRACK:
        ui.enabled = m_doc.m_nCurTrack < m_doc.m_nLastTrack;
        break;
    case ID_PREV_TRACK:
        ui.enabled = m_doc.m_nFirstTrack < m_doc.m_nCurTrack;
        break;
    case ID_GLASS:
        ui.enabled = true;
        ui.checked = (m_doc.m_dwEffectFlags & kEffectGlass) != 0;
        break;
    case ID_INVERT:
        ui.enabled = true;
        ui.checked = (m_doc.m_dwEffectFlags & kEffectInvert) != 0;
        break;
    default:  // zoom, first/last frame, export settings
        ui.enabled = true;
        break;
    }
    return true;
}

void CViewCore::OnTimer(int timer) {
    if (timer == id::ID_TIMER_PLAY && Type() != DocType::Bmp) {
        PlayTick();
    } else if (timer == id::ID_TIMER_GIFSAVE) {
        if (m_pSaveLoop) m_pSaveLoop->OnSaveTimer();
    }
}

// ---- frames ----

int CViewCore::Clamp(int n) const {
    if (n < 0) n = 0;
    if (n > m_doc.m_nFrameCount - 1) n = m_doc.m_nFrameCount - 1;
    return std::max(n, 0);  // a document without frames stays on index 0
}

bool CViewCore::ShowFrame(int n, SeekMode mode) {
    const bool loaded = m_doc.LoadFrame(n, mode);
    if (HasScrollBar()) m_wnd.SetScrollPos(m_doc.m_nCurFrame);
    DrawFrame();
    m_wnd.OnFrameChanged();
    return loaded;
}

int CViewCore::PlayInterval() const {
    // A GIF frame stays up for its own delay; a frame without one for the
    // document's interval.
    if (const auto* gif = dynamic_cast<const CGifDoc*>(&m_doc); gif && gif->CurrentImage().delay > 0)
        return gif->CurrentImage().delay * 10;
    return m_doc.m_nPlayInterval;
}

void CViewCore::OnPlay() {
    m_bPlaying = 1;
    m_wnd.SetTimer(id::ID_TIMER_PLAY, PlayInterval());
}

void CViewCore::OnStop() {
    m_bPlaying = 0;
    m_wnd.KillTimer(id::ID_TIMER_PLAY);
}

void CViewCore::OnRepeat() { m_bRepeat = m_bRepeat == 0 ? 1 : 0; }
// The navigation commands show what the document holds after a failed load,
// as every view drawing does; there is nothing else to tell the user.
bool CViewCore::ShowExact(int n) {
    if (!HasScrollBar() || m_doc.m_nFrameCount <= 0 || SaveLoopRunning(*this)) return false;
    n = Clamp(n);
    if (m_bPlaying == 1) OnStop();
    // A delta frame decodes onto the picture before it: from its key frame,
    // after the frame on screen when that comes before it on the way.
    const int cur = m_doc.m_nCurFrame;
    if ((Type() == DocType::Movie || Type() == DocType::Avi) && n > 0 && n != cur + 1)
        (void)m_doc.DecodeUpTo(n, cur < n ? cur : -1);
    (void)ShowFrame(n, SeekMode::Exact);
    return true;
}

bool CViewCore::StepExact(int delta) { return ShowExact(m_doc.m_nCurFrame + delta); }

namespace {
constexpr int kZoomTable[] = {50, 75, 100, 150, 200};
constexpr int kZoomCommands[] = {id::ID_ZOOM_50, id::ID_ZOOM_75, id::ID_ZOOM_100, id::ID_ZOOM_150, id::ID_ZOOM_200};
}  // namespace

int CViewCore::ZoomPercent() const {
    int fw, fh, cw, ch;
    GetFrameSize(fw, fh);
    GetClientExtents(cw, ch);
    return fw > 0 ? int((int64_t(cw) * 200 + fw) / (2 * int64_t(fw))) : 100;
}

int CViewCore::ZoomStep(int direction) {
    const int now = ZoomPercent();
    const int count = int(std::size(kZoomTable));
    int pick = -1;
    if (direction > 0) {
        for (int i = 0; i < count && pick < 0; ++i)
            if (kZoomTable[i] > now) pick = i;
    } else {
        for (int i = count - 1; i >= 0 && pick < 0; --i)
            if (kZoomTable[i] < now) pick = i;
    }
    if (pick < 0) return 0;
    ZoomTo(kZoomTable[pick]);
    return kZoomCommands[pick];
}

void CViewCore::OnNextFrame() { (void)ShowFrame(Clamp(m_doc.m_nCurFrame + 1), SeekMode::KeyForward); }
void CViewCore::OnPrevFrame() { (void)ShowFrame(Clamp(m_doc.m_nCurFrame - 1), SeekMode::KeyBackward); }

void CViewCore::OnFirstFrame() {
    (void)ShowFrame(0, SeekMode::KeyForward);
    if (m_bPlaying == 1) OnStop();
}

void CViewCore::OnLastFrame() {
    (void)ShowFrame(std::max(m_doc.m_nFrameCount - 1, 0), SeekMode::KeyForward);
    if (m_bPlaying == 1) OnStop();
}

void CViewCore::OnNextTrack() {
    m_doc.NextTrack();
    AfterTrackChange();
}

void CViewCore::OnPrevTrack() {
    m_doc.PrevTrack();
    AfterTrackChange();
}

void CViewCore::AfterTrackChange() {
    m_wnd.SetScrollRange(0, m_doc.m_nFrameCount - 1);
    m_wnd.SetScrollPos(m_doc.m_nCurFrame);
    DrawFrame();
    m_wnd.OnFrameChanged();
}

void CViewCore::OnGlass() {
    m_doc.m_dwEffectFlags ^= kEffectGlass;
    DrawFrame();
}

void CViewCore::OnInvert() {
    m_doc.m_dwEffectFlags ^= kEffectInvert;
    DrawFrame();
}

void CViewCore::PlayTick() {
    int n = m_doc.m_nCurFrame + 1;
    if (n < 0) n = 0;
    if (n > m_doc.m_nFrameCount - 1) {
        if (m_bRepeat == 0) {
            OnStop();
            return;
        }
        n = 0;
    }
    const int before = PlayInterval();
    (void)ShowFrame(n, SeekMode::Exact);
    if (m_bPlaying == 1 && PlayInterval() != before) m_wnd.SetTimer(id::ID_TIMER_PLAY, PlayInterval());
}

void CViewCore::OnHScroll(int code, int thumbPos) {
    using namespace id;
    if (!HasScrollBar() || code == SB_ENDSCROLL) return;
    const int p = m_wnd.GetScrollPos();
    const int last = m_doc.m_nFrameCount - 1;
    int n;
    SeekMode mode = SeekMode::KeyForward;
    switch (code) {
    case SB_LINELEFT: n = p - 1; mode = SeekMode::KeyBackward; break;
    case SB_LINERIGHT: n = p + 1; mode = SeekMode::Exact; break;
    case SB_PAGELEFT: n = p - 10; mode = SeekMode::KeyBackward; break;
    case SB_PAGERIGHT: n = p + 10; break;
    case SB_THUMBPOSITION: case SB_THUMBTRACK: n = thumbPos; break;
    case SB_LEFT: n = 0; break;
    case SB_RIGHT: n = last; break;
    default: return;
    }
    (void)ShowFrame(Clamp(n), mode);
}

}  // namespace zent
