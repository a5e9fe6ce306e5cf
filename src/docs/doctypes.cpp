/*
 * Turns a path into a document type and a type into an empty document. The extension gives a first
 * guess without opening the file, and a look at the content confirms it or not. Only an
 * unconfirmed guess is put to CVideoSource::Probe, and it stands if that fails too.
 */
#include "docs/doctypes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "docs/avidoc.h"
#include "docs/bmpdoc.h"
#include "docs/gifdoc.h"
#include "docs/qtatoms.h"
#include "docs/videodoc.h"
#include "docs/videosource.h"
#include "docs/zentdoc.h"
#include "platform/file.h"

namespace zent {

DocType DocTypeForPath(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (ext == ".avi") return DocType::Avi;
    if (ext == ".gif") return DocType::Gif;
    if (ext == ".bmp") return DocType::Bmp;
    return DocType::Movie;
}

namespace {

// Whether the file starts with the signature.
bool StartsWith(const std::string& path, const char* magic) {
    // The signature can have at most 4 characters, the size of head. A file that can't be opened
    // or is shorter than the signature counts as no match.
    CFileReader file;
    char head[4] = {};
    const size_t n = std::strlen(magic);
    return file.Open(path) && file.ReadExact(0, head, n) && std::memcmp(head, magic, n) == 0;
}

// Whether the QuickTime reader takes the file: its movie atom, the first
// video track's sample tables and a codec of its own (Cinepak, Indeo 3.2,
// Photo JPEG). Says nothing to the user.
bool QuickTimeReaderTakes(const std::string& path) {
    CZentDoc doc;
    // The order matters: the track's format and sample tables are read for the track selected
    // here, on a scratch document dropped on return.
    if (!doc.m_movie.Load(path) || !doc.CountTracks(path) || !doc.SelectFirstTrack(path)) return false;
    const uint32_t format = doc.GetTrackFormat(path, doc.m_nCurTrack);
    if (format != QtTag("cvid") && format != QtTag("IV32") && format != QtTag("jpeg")) return false;
    return doc.ReadSampleTables(path);
}

}  // namespace

DocType DocTypeForFile(const std::string& path) {
    const DocType named = DocTypeForPath(path);
    bool own = false;
    switch (named) {
    case DocType::Avi: own = StartsWith(path, "RIFF"); break;
    case DocType::Gif: own = StartsWith(path, "GIF8"); break;
    case DocType::Bmp: own = StartsWith(path, "BM"); break;
    case DocType::Movie: own = QuickTimeReaderTakes(path); break;
    case DocType::Video: own = true; break;
    }
    if (own) return named;
    // A GIF named "a.avi" fails the "RIFF" test and goes to the probe; it never becomes
    // DocType::Gif.
    return CVideoSource::Probe(path) ? DocType::Video : named;
}

std::unique_ptr<CDocumentBase> CreateDocument(DocType type) {
    switch (type) {
    case DocType::Video: return std::make_unique<CVideoDoc>();
    case DocType::Avi: return std::make_unique<CAviDoc>();
    case DocType::Gif: return std::make_unique<CGifDoc>();
    case DocType::Bmp: return std::make_unique<CBmpDoc>();
    case DocType::Movie: break;
    }
    // Movie leaves the switch to end here, so every value yields a document.
    return std::make_unique<CZentDoc>();
}

}  // namespace zent
