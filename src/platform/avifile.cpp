// The AVI file service calls over the parsed file (aviparse.h). A file handle
// and each stream handle share the parsed file; it (and the open file) goes
// when the last of them is released.
#include "platform/avifile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "platform/aviparse.h"

namespace zent {

namespace {
// Only AVIFileOpenA consults this count; handles already open keep working after it falls to 0.
std::atomic<int> g_initCount{0};
// Changed only by the constructors and destructors of the two handle classes, so it stays balanced
// on every return path.
std::atomic<int> g_handles{0};
}  // namespace

class CAviFile {
public:
    explicit CAviFile(std::shared_ptr<avi::File> f) : m_file(std::move(f)) { ++g_handles; }
    ~CAviFile() { --g_handles; }
    std::shared_ptr<avi::File> m_file;
};

class CAviStream {
public:
    CAviStream(std::shared_ptr<avi::File> f, size_t index) : m_file(std::move(f)), m_index(index) { ++g_handles; }
    ~CAviStream() { --g_handles; }
    // The index is not checked here: AVIFileGetStream passes only positions it found in the list,
    // which must not change once parsed.
    const avi::Stream& Data() const { return m_file->streams[m_index]; }
    std::shared_ptr<avi::File> m_file;
    size_t m_index;
};

void AVIFileInit() { ++g_initCount; }
void AVIFileExit() {
    // A surplus exit leaves the count at 0 instead of negative, so the next AVIFileInit still
    // enables opening.
    if (g_initCount > 0) --g_initCount;
}
int AVIFileInitCount() { return g_initCount; }
int AVIOpenHandleCount() { return g_handles; }

int32_t AVIFileOpenA(PAVIFILE* ppfile, const char* path, uint32_t mode, const void* handler) {
    if (!ppfile) return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (g_initCount <= 0) return AVIERR_NOTINIT;
    if (!path || mode != 0 || handler) return AVIERR_BADPARAM;
    std::shared_ptr<avi::File> f;
    // Parsing grows the stream and sample tables, so memory can run out well after the first
    // allocation; *ppfile is still null then.
    try {
        f = std::make_shared<avi::File>();
        if (!f->reader.Open(path)) return AVIERR_FILEOPEN;
        if (!avi::Parse(*f)) return AVIERR_BADFORMAT;
        *ppfile = new CAviFile(std::move(f));
    } catch (const std::bad_alloc&) {
        return AVIERR_NODATA;
    }
    return AVIERR_OK;
}

int32_t AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, uint32_t fccType, int32_t index) {
    if (!ppavi) return AVIERR_BADPARAM;
    *ppavi = nullptr;
    if (!pfile || index < 0) return AVIERR_BADPARAM;
    const auto& streams = pfile->m_file->streams;
    int32_t seen = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (fccType != 0 && streams[i].info.fccType != fccType) continue;
        // Counts matching streams only. With video, audio, audio in the file, type audio and index
        // 1 pass over stream 1 (seen 0) and take stream 2. Type 0 matches every stream.
        if (seen++ == index) {
            *ppavi = new (std::nothrow) CAviStream(pfile->m_file, i);
            return *ppavi ? AVIERR_OK : AVIERR_NODATA;
        }
    }
    return AVIERR_NODATA;
}

uint32_t AVIFileRelease(PAVIFILE pfile) {
    // A handle has a single reference, so this ends it at once; streams taken from it stay usable
    // through their own share of the parsed file.
    delete pfile;
    return 0;
}

uint32_t AVIStreamRelease(PAVISTREAM pavi) {
    delete pavi;
    return 0;
}

int32_t AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, int32_t size) {
    if (!pavi || !psi || size < 0) return AVIERR_BADPARAM;
    const AVISTREAMINFOA& si = pavi->Data().info;
    // A smaller size gets the leading fields only; a larger one leaves the caller's extra bytes
    // unwritten.
    std::memcpy(static_cast<void*>(psi), &si, std::min(sizeof si, size_t(size)));
    return AVIERR_OK;
}

int32_t AVIStreamReadFormat(PAVISTREAM pavi, int32_t /*pos*/, void* format, int32_t* size) {
    if (!pavi || !size) return AVIERR_BADPARAM;
    const avi::Stream& s = pavi->Data();
    if (format && *size > 0) {
        // At most kAviMaxFormatBytes were kept, so a declared 100000 bytes copies 65536 while the
        // size reported below is still 100000.
        size_t n = std::min(s.format.size(), size_t(*size));
        if (n > 0) std::memcpy(format, s.format.data(), n);
    }
    *size = int32_t(std::min<uint32_t>(s.formatSize, INT32_MAX));
    return AVIERR_OK;
}

int32_t AVIStreamFindSample(PAVISTREAM pavi, int32_t pos, uint32_t flags) {
    if (!pavi) return -1;
    const avi::Stream& s = pavi->Data();
    const int32_t n = int32_t(s.samples.size());
    if (n == 0) return -1;
    // FIND_PREV and FIND_ANY are never tested: they are what the absence of FIND_NEXT and FIND_KEY
    // means.
    const bool next = (flags & FIND_NEXT) != 0;
    if (!(flags & FIND_KEY)) {  // any sample
        // With 10 samples, -3 gives 0 and 10 gives -1; backwards, 25 gives 9 and -1 gives -1.
        if (next) return pos >= n ? -1 : std::max(pos, 0);
        return pos < 0 ? -1 : std::min(pos, n - 1);
    }
    const std::vector<int32_t>& k = s.keys;
    if (next) {
        // Keys ascend and leave out bad samples. With keys 0, 12, 24, position 12 gives 12, 13
        // gives 24 and 25 gives -1.
        auto it = std::lower_bound(k.begin(), k.end(), pos);
        return it == k.end() ? -1 : *it;
    }
    // The first key past pos, then one back: 23 finds 24 and returns 12.
    auto it = std::upper_bound(k.begin(), k.end(), pos);
    return it == k.begin() ? -1 : *(it - 1);
}

bool AVIStreamPaletteAt(PAVISTREAM pavi, int32_t pos, RGBQUAD* colors) {
    if (!pavi || !colors) return false;
    const auto& p = pavi->Data().palettes;
    // Each entry holds a complete table, so one lookup is enough. With entries from 5 and 9,
    // sample 8 uses the one from 5, and sample 4 has none.
    auto it = std::upper_bound(p.begin(), p.end(), pos,
                               [](int32_t n, const avi::Stream::PaletteFrom& e) { return n < e.from; });
    if (it == p.begin()) return false;
    std::memcpy(colors, (it - 1)->colors.data(), sizeof(RGBQUAD) * 256);
    return true;
}

bool AVIStreamChangesPalette(PAVISTREAM pavi) { return pavi && !pavi->Data().palettes.empty(); }

int32_t AVIStreamRead(PAVISTREAM pavi, int32_t start, int32_t /*samples*/, void* buffer, int32_t bufferSize,
                      int32_t* bytes, int32_t* samplesRead) {
    // Cleared before any check, so every failure below reports 0.
    if (bytes) *bytes = 0;
    if (samplesRead) *samplesRead = 0;
    if (!pavi) return AVIERR_BADPARAM;
    const avi::Stream& s = pavi->Data();
    if (start < 0 || size_t(start) >= s.samples.size()) return AVIERR_BADPARAM;
    const avi::Sample& smp = s.samples[size_t(start)];
    // Tested before the size query, so a bad sample fails that too.
    if (smp.bad) return AVIERR_BADFORMAT;
    if (!buffer) {
        if (bytes) *bytes = int32_t(smp.size);
        if (samplesRead) *samplesRead = 1;
        return AVIERR_OK;
    }
    // The sign is tested first, because -1 cast to unsigned would pass as a huge buffer.
    if (bufferSize < 0 || smp.size > uint32_t(bufferSize)) return AVIERR_BUFFERTOOSMALL;
    // An empty sample succeeds without a read: 0 bytes, 1 sample.
    if (smp.size > 0 && !pavi->m_file->reader.ReadExact(smp.offset, buffer, smp.size)) return AVIERR_FILEREAD;
    if (bytes) *bytes = int32_t(smp.size);
    if (samplesRead) *samplesRead = 1;
    return AVIERR_OK;
}

}  // namespace zent
