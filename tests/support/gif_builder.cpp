/*
 * Builds GIF files by appending blocks to one byte string in the order of the calls. That order is
 * not checked, so a well-formed file needs the header, screen and global table first and the
 * trailer last. Image takes palette indices through optional interlacing, LZW coding and splitting
 * into sub-blocks. Those steps are also separate functions, so that a caller can prepare unusual
 * data and insert it as raw image data or raw bytes.
 */
#include "support/gif_builder.h"

#include <algorithm>
#include <fstream>

namespace zent::test {

ColorTable GrayTable(size_t n) {
    ColorTable t(n);
    for (size_t i = 0; i < n; ++i) {
        // Spreads the levels over the full range: 4 entries give 0, 85, 170 and 255. A single
        // entry is black, which avoids dividing by zero.
        uint8_t v = n > 1 ? uint8_t(i * 255 / (n - 1)) : 0;
        t[i] = {v, v, v};
    }
    return t;
}

ColorTable ColorfulTable(size_t n, uint32_t seed) {
    ColorTable t(n);
    uint32_t s = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        // The third component is the index, so up to 256 entries differ whatever the seed. The
        // others come from a generator that repeats exactly for the same seed.
        t[i] = {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(i)};
    }
    return t;
}

std::vector<uint8_t> PatternPixels(int width, int height, uint32_t seed, int maxIndex) {
    std::vector<uint8_t> px(size_t(width) * size_t(height));
    uint32_t s = seed * 2246822519u + 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The noise below uses the upper bits, because the low bits of such a generator repeat
            // after short periods. About one pixel in 16 is disturbed.
            s = s * 1103515245u + 12345u;
            // Runs of equal pixels with some noise, like real pictures.
            int v = ((x / 3 + y / 2) * 5 + int(seed)) + ((s >> 28) == 0 ? int(s >> 20) : 0);
            px[size_t(y) * width + x] = uint8_t(v % (maxIndex + 1));
        }
    return px;
}

namespace {

// Packs codes of varying width starting at the lowest bit. Codes 4, 1 and 5 at 3 bits each add up
// to 4 + 8 + 320 = 332, which yields the byte 0x4C and leaves one bit waiting. A code must fit its
// width, or its upper bits would spill into the next one.
class BitWriter {
public:
    void Put(uint32_t code, int width) {
        m_acc |= uint64_t(code) << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            m_out.push_back(char(m_acc & 0xFF));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    std::string Finish() {
        // Leftover bits become a last byte whose unused upper bits are zero.
        if (m_bits > 0) m_out.push_back(char(m_acc & 0xFF));
        m_acc = 0;
        m_bits = 0;
        return m_out;
    }

private:
    std::string m_out;
    uint64_t m_acc = 0;
    int m_bits = 0;
};

}  // namespace

std::string GifLzwEncode(const std::vector<uint8_t>& pixels, int minCodeSize, bool endCode) {
    // With a minimum code size of 2, colours are 0 to 3, clear is 4, end is 5, new strings start
    // at 6, and codes begin 3 bits wide.
    const uint32_t clearCode = 1u << minCodeSize, eoi = clearCode + 1, firstFree = clearCode + 2;
    std::vector<uint16_t> child(4096 * 256, 0);  // (prefix, byte) -> code, 0 = none
    BitWriter w;
    int width = minCodeSize + 1;
    uint32_t next = firstFree;
    auto reset = [&] {
        std::fill(child.begin(), child.end(), 0);
        next = firstFree;
        width = minCodeSize + 1;
    };
    // The decoder completes an entry with each code it reads; growing the
    // width here when the code just assigned reaches 2^width keeps both sides
    // in step.
    auto addEntry = [&](uint32_t prefix, uint8_t byte) {
        // A prefix of UINT32_MAX advances the count and width without storing a string. Zero can
        // mean none in the table because assigned codes start at firstFree.
        if (prefix != UINT32_MAX) child[prefix * 256 + byte] = uint16_t(next);
        // Three bits reach up to 7, so assigning code 8 moves the width to 4. It stops at 12, the
        // widest code GIF allows.
        if (next == (1u << width) && width < 12) ++width;
        ++next;
    };
    w.Put(clearCode, width);
    if (pixels.empty()) {
        if (endCode) w.Put(eoi, width);
        return w.Finish();
    }
    // The mask keeps pixels below the clear code, so a colour cannot be taken for a control code.
    uint32_t prefix = pixels[0] & (clearCode - 1);
    for (size_t i = 1; i < pixels.size(); ++i) {
        const uint8_t c = uint8_t(pixels[i] & (clearCode - 1));
        const uint16_t found = child[prefix * 256 + c];
        // The string is already known, so it keeps growing and nothing is written until a pixel
        // breaks the match.
        if (found) {
            prefix = found;
            continue;
        }
        w.Put(prefix, width);
        addEntry(prefix, c);
        if (next == 4096) {
            // The clear code must go out before reset, since the decoder still reads at the old
            // width until it sees it.
            w.Put(clearCode, width);
            reset();
        }
        // The pixel that broke the match starts the next string.
        prefix = c;
    }
    w.Put(prefix, width);
    // The decoder makes an entry for this last code too; follow it so the
    // end code is written at the width the decoder then reads.
    if (next < 4096) addEntry(UINT32_MAX, 0);
    if (endCode) w.Put(eoi, width);
    return w.Finish();
}

// Writes codes exactly as given, without a dictionary, so sequences that the encoder would not
// produce are possible.
std::string PackGifCodes(const std::vector<GifCode>& codes) {
    BitWriter w;
    for (const GifCode& c : codes) w.Put(c.code, c.width);
    return w.Finish();
}

std::string GifSubBlocks(const std::string& data, size_t blockSize, bool terminator) {
    std::string out;
    // The length has to fit one byte and must not be 0, which would end the data early and keep
    // the loop from advancing. At 255, 600 bytes split into 255, 255 and 90.
    blockSize = std::clamp<size_t>(blockSize, 1, 255);
    for (size_t i = 0; i < data.size(); i += blockSize) {
        size_t n = std::min(blockSize, data.size() - i);
        out.push_back(char(n));
        out.append(data, i, n);
    }
    if (terminator) out.push_back('\0');
    return out;
}

std::vector<uint8_t> InterlaceRows(const std::vector<uint8_t>& pixels, int width, int height) {
    std::vector<uint8_t> out;
    out.reserve(pixels.size());
    // Four passes: a height of 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < height; y += step[p])
            out.insert(out.end(), pixels.begin() + size_t(y) * width, pixels.begin() + size_t(y + 1) * width);
    return out;
}

std::vector<uint8_t> TopDownPixels(const uint8_t* bits, int width, int height) {
    // Rows in the frame buffer are padded to 4 bytes, so a width of 5 advances by 8. The padding
    // is left out of the result.
    const size_t stride = (size_t(width) + 3) / 4 * 4;
    std::vector<uint8_t> out(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        std::copy_n(bits + size_t(height - 1 - y) * stride, width, out.begin() + size_t(y) * width);
    return out;
}

GifBuilder GifBuilder::Standard(uint16_t width, uint16_t height, const ColorTable& global) {
    GifBuilder b;
    // Screen gets no size field here, so the length of the global table must match its default.
    b.Header().Screen(width, height).GlobalTable(global);
    return b;
}

GifBuilder& GifBuilder::Header(const char* signature) {
    // Six bytes are copied regardless of a terminator, so the signature must have at least that
    // many.
    m_bytes.append(signature, 6);
    return *this;
}

GifBuilder& GifBuilder::Screen(uint16_t width, uint16_t height, int tableSizeField, bool globalTable,
                               uint8_t background) {
    U16(width);
    U16(height);
    // The low three bits announce a table of 2^(field + 1) colours, so 7 means 256. GlobalTable
    // writes the entries it is given without consulting this field.
    U8(uint8_t((globalTable ? 0x80 : 0) | 0x70 | (tableSizeField & 7)));
    U8(background);
    U8(0);
    return *this;
}

void GifBuilder::Table(const ColorTable& t) {
    for (const Rgb& c : t) {
        U8(c.r);
        U8(c.g);
        U8(c.b);
    }
}

GifBuilder& GifBuilder::GlobalTable(const ColorTable& table) {
    Table(table);
    return *this;
}

GifBuilder& GifBuilder::GraphicControl(uint16_t delay, uint8_t packed, uint8_t transparent) {
    U8(0x21);
    U8(0xF9);
    U8(4);
    U8(packed);
    U16(delay);
    U8(transparent);
    U8(0);
    return *this;
}

GifBuilder& GifBuilder::Image(uint16_t width, uint16_t height, const std::vector<uint8_t>& pixels,
                              const GifImageOptions& o) {
    U8(0x2C);
    U16(o.left);
    U16(o.top);
    U16(width);
    U16(height);
    uint8_t packed = o.interlace ? 0x40 : 0;
    if (!o.localTable.empty()) {
        int field = o.localSizeField;
        // A negative field asks for the smallest size that holds the table: 5 colours give field
        // 2, which announces 8. The table itself is written without filling it up to that number.
        if (field < 0) {
            field = 0;
            while ((size_t(2) << field) < o.localTable.size()) ++field;
        }
        packed |= uint8_t(0x80 | (field & 7));
    }
    U8(packed);
    if (!o.localTable.empty()) Table(o.localTable);
    U8(uint8_t(o.minCodeSize));
    // Raw data takes the place of the encoded pixels, so pixels and endCode are ignored. The
    // interlace flag is still written, but no rows are reordered.
    if (o.rawData) {
        m_bytes += GifSubBlocks(*o.rawData, o.subBlockSize);
        return *this;
    }
    const std::vector<uint8_t> rows = o.interlace ? InterlaceRows(pixels, width, height) : pixels;
    m_bytes += GifSubBlocks(GifLzwEncode(rows, o.minCodeSize, o.endCode), o.subBlockSize);
    return *this;
}

GifBuilder& GifBuilder::Comment(const std::string& text, size_t subBlockSize) {
    U8(0x21);
    U8(0xFE);
    m_bytes += GifSubBlocks(text, subBlockSize);
    return *this;
}

GifBuilder& GifBuilder::Netscape(uint16_t loops) {
    U8(0x21);
    U8(0xFF);
    U8(11);
    m_bytes += "NETSCAPE2.0";
    // The sub-block of 3 bytes holds the id 1 and the 16-bit loop count; the zero after it ends
    // the extension.
    U8(3);
    U8(1);
    U16(loops);
    U8(0);
    return *this;
}

GifBuilder& GifBuilder::Raw(const std::string& bytes) {
    m_bytes += bytes;
    return *this;
}

GifBuilder& GifBuilder::Trailer() {
    U8(0x3B);
    return *this;
}

GifBuilder& GifBuilder::Truncate(size_t dropBytes) {
    // Dropping more bytes than there are leaves an empty file instead of wrapping the size around.
    m_bytes.resize(m_bytes.size() - std::min(dropBytes, m_bytes.size()));
    return *this;
}

bool GifBuilder::Write(const std::string& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(m_bytes.data(), std::streamsize(m_bytes.size()));
    // False when the file could not be opened, because the write then fails too.
    return bool(f);
}

}  // namespace zent::test
