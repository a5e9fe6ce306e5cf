/*
 * Builds the --info answer as one line of JSON by appending members to a string. DocumentInfoJson
 * walks the opened document and hands each fact to Field, which places the comma and calls Quote
 * for keys and text values. Numbers go in unquoted. Nothing here changes the document.
 */
#include "cli/info.h"

#include <cstdio>

#include "docs/gifdoc.h"
#include "docs/videodoc.h"
#include "platform/status.h"

namespace zent::cli {

namespace {

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// The switch has no default, so a compiler can warn when a DocType is added without a name.
const char* TypeName(DocType t) {
    switch (t) {
    case DocType::Movie: return "mov";
    case DocType::Avi: return "avi";
    case DocType::Gif: return "gif";
    case DocType::Bmp: return "bmp";
    case DocType::Video: return "video";
    }
    return "unknown";
}

// biCompression as text: the FourCC when it is printable, "none" for
// uncompressed pixels, otherwise the number.
std::string Codec(uint32_t c) {
    // The lowest byte is the first letter: 0x47504A4D reads MJPG. A value such as 3 has
    // unprintable bytes and comes out as the text 3.
    if (c == 0) return "none";
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char ch = char((c >> (8 * i)) & 0xFF);
        if (ch < 0x20 || ch > 0x7E) return std::to_string(c);
        s += ch;
    }
    return s;
}

// out must already hold the opening brace: a size of 1 means no member yet, so no comma. An
// unquoted value has to be valid JSON as it stands.
void Field(std::string& out, const char* key, const std::string& value, bool quote = false) {
    if (out.size() > 1) out += ", ";
    out += Quote(key) + ": " + (quote ? Quote(value) : value);
}

}  // namespace

// The set of keys varies: file_escaped, the container group and the screen group appear only when
// they apply. Without a format header bit_count is 0 and the codec is none.
std::string DocumentInfoJson(const CDocumentBase& doc, const std::string& path) {
    std::string out = "{";
    const BITMAPINFOHEADER* h = doc.m_hFormat ? &doc.m_hFormat->hdr : nullptr;
    // JSON text is UTF-8: a byte of the name that is not is replaced by
    // U+FFFD, and the exact name follows with such bytes as \xHH.
    bool replaced = false;
    Field(out, "file", ValidUtf8(path, &replaced), true);
    if (replaced) Field(out, "file_escaped", ShownPath(path), true);
    Field(out, "type", TypeName(doc.Type()), true);
    int width = h ? h->biWidth : 0, height = doc.FrameHeight();
    const auto screen = doc.Screen();
    // A document with a screen reports the screen's size instead of its frame's.
    if (screen) {
        width = screen->width;
        height = screen->height;
    }
    Field(out, "width", std::to_string(width));
    Field(out, "height", std::to_string(height));
    Field(out, "bit_count", std::to_string(h ? h->biBitCount : 0));
    Field(out, "frames", std::to_string(doc.m_nFrameCount));
    // m_nCurFrame counts from 0, while the output counts from 1 as --frame does.
    Field(out, "current_frame", std::to_string(doc.m_nCurFrame + 1));
    Field(out, "interval_ms", std::to_string(doc.m_nPlayInterval));
    Field(out, "delay_ms", std::to_string(doc.m_nDelay));
    const auto* video = dynamic_cast<const CVideoDoc*>(&doc);
    // A libavformat movie's frames reach DrawDib converted: its codec is the stream's.
    Field(out, "codec", video ? video->Source().CodecName() : Codec(h ? h->biCompression : 0), true);
    Field(out, "first_track", std::to_string(doc.m_nFirstTrack));
    Field(out, "last_track", std::to_string(doc.m_nLastTrack));
    Field(out, "current_track", std::to_string(doc.m_nCurTrack));
    if (video) {
        Field(out, "container", video->Source().ContainerName(), true);
        Field(out, "tracks", std::to_string(video->Source().TrackCount()));
        Field(out, "rotation", std::to_string(video->Source().Rotation()));
    }
    if (screen) {
        Field(out, "screen_width", std::to_string(screen->width));
        Field(out, "screen_height", std::to_string(screen->height));
        Field(out, "background_index", std::to_string(doc.m_nBackgroundIndex));
        Field(out, "transparent_index", std::to_string(doc.m_nTransparentIndex));
        Field(out, "gif_flags", std::to_string(doc.m_nGifFlags));
    }
    return out + "}";
}

}  // namespace zent::cli
