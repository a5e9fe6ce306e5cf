#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "docs/doctypes.h"

namespace zent::cli {

const char* const kUsage =
    "usage: zent-export [OPTIONS] INPUT OUTPUT\n"
    "       zent-export --info INPUT\n"
    "\n"
    "Exports frames of a movie (.mov), AVI, GIF or BMP file as a GIF animation\n"
    "or a bitmap, the way the Zent program's save command does.\n"
    "\n"
    "  -t, --type gif|bmp|bmp256   output kind (default from OUTPUT: .gif -> gif, otherwise bmp)\n"
    "  --frames all|current|A-B    frames of a GIF save, numbered from 1 (default all)\n"
    "  --frame N                   the current frame, from 1 (default 1)\n"
    "  --track N                   video track/stream, from 1 among the usable ones (default 1)\n"
    "  --zoom PERCENT              view size = PERCENT x frame size / 100 (default 100)\n"
    "  --size WxH                  view size given directly (instead of --zoom)\n"
    "  --palette standard|bw|optimal[=P]\n"
    "                              palette kind; P is the optimal parameter 0..16 (default 2)\n"
    "  --offset R,G,B              colour offsets, -255..255 each\n"
    "  --glass, --invert           the two effects\n"
    "  --delay MS                  GIF delay in milliseconds (default the document's)\n"
    "  --no-loop                   play once\n"
    "  --transparent INDEX         transparent colour index 0..255\n"
    "  --background INDEX          background colour index 0..255\n"
    "  --append                    add the frames to an existing GIF\n"
    "  -f, --force                 replace an existing OUTPUT\n"
    "  -y, --yes                   answer Yes to the damaged-file question (otherwise No)\n"
    "  -q, --quiet                 no progress bar\n"
    "  --info                      print the opened document as JSON\n"
    "  --help, --version\n"
    "\n"
    "exit status: 0 done, 1 usage error, 2 the input could not be opened,\n"
    "3 the output could not be written\n";

namespace {

bool ToInt(std::string_view s, int& v, int lo, int hi) {
    if (s.empty()) return false;
    std::string tmp(s);
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(tmp.c_str(), &end, 10);
    if (errno || *end || end == tmp.c_str() || n < lo || n > hi) return false;
    v = int(n);
    return true;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

OutputKind Options::Kind() const {
    if (kind) return *kind;
    return LowerExtension(output) == ".gif" ? OutputKind::Gif : OutputKind::Bmp24;
}

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    std::vector<std::string> positional;
    bool sizeGiven = false, zoomGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg, value;
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0) {
            auto eq = arg.find('=');
            // --palette=optimal=4 keeps everything after the first '='.
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasInline = true;
            }
        }
        auto needValue = [&](const char* accepted) -> bool {
            if (hasInline) return true;
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value: " + accepted;
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto bad = [&](const char* accepted) {
            error = "option " + name + ": invalid value '" + value + "' (accepted: " + accepted + ")";
            return false;
        };
        auto flag = [&]() {
            if (hasInline) {
                error = "option " + name + " takes no value";
                return false;
            }
            return true;
        };

        if (name == "--help" || name == "-h") { if (!flag()) return false; o.help = true; }
        else if (name == "--version") { if (!flag()) return false; o.version = true; }
        else if (name == "--info") { if (!flag()) return false; o.info = true; }
        else if (name == "-t" || name == "--type") {
            const char* acc = "gif, bmp, bmp256";
            if (!needValue(acc)) return false;
            std::string v = Lower(value);
            if (v == "gif") o.kind = OutputKind::Gif;
            else if (v == "bmp") o.kind = OutputKind::Bmp24;
            else if (v == "bmp256") o.kind = OutputKind::Bmp256;
            else return bad(acc);
        } else if (name == "--frames") {
            const char* acc = "all, current, or A-B with frame numbers from 1";
            if (!needValue(acc)) return false;
            std::string v = Lower(value);
            if (v == "all") o.frames = FrameRange::All;
            else if (v == "current") o.frames = FrameRange::Current;
            else {
                auto dash = v.find('-', 1);
                if (dash == std::string::npos || !ToInt(std::string_view(v).substr(0, dash), o.rangeStart, 1, INT_MAX) ||
                    !ToInt(std::string_view(v).substr(dash + 1), o.rangeEnd, 1, INT_MAX) || o.rangeEnd < o.rangeStart)
                    return bad(acc);
                o.frames = FrameRange::Range;
            }
        } else if (name == "--frame") {
            const char* acc = "a frame number from 1";
            if (!needValue(acc)) return false;
            if (!ToInt(value, o.frame, 1, INT_MAX)) return bad(acc);
        } else if (name == "--track") {
            const char* acc = "a track number from 1";
            if (!needValue(acc)) return false;
            if (!ToInt(value, o.track, 1, 256)) return bad(acc);
        } else if (name == "--zoom") {
            const char* acc = "a percentage 1..1000";
            if (!needValue(acc)) return false;
            if (!ToInt(value, o.zoom, 1, 1000)) return bad(acc);
            zoomGiven = true;
        } else if (name == "--size") {
            const char* acc = "WxH, each 1..32768";
            if (!needValue(acc)) return false;
            auto x = Lower(value).find('x');
            if (x == std::string::npos || !ToInt(std::string_view(value).substr(0, x), o.width, 1, 32768) ||
                !ToInt(std::string_view(value).substr(x + 1), o.height, 1, 32768))
                return bad(acc);
            sizeGiven = true;
        } else if (name == "--palette") {
            const char* acc = "standard, bw, optimal or optimal=P with P 0..16";
            if (!needValue(acc)) return false;
            std::string v = Lower(value);
            if (v == "standard") o.palette = PaletteChoice::Standard;
            else if (v == "bw") o.palette = PaletteChoice::BlackWhite;
            else if (v == "optimal") o.palette = PaletteChoice::Optimal;
            else if (v.rfind("optimal=", 0) == 0 && ToInt(std::string_view(v).substr(8), o.optimalParam, 0, 16))
                o.palette = PaletteChoice::Optimal;
            else return bad(acc);
        } else if (name == "--offset") {
            const char* acc = "R,G,B with each -255..255";
            if (!needValue(acc)) return false;
            auto c1 = value.find(','), c2 = value.find(',', c1 == std::string::npos ? c1 : c1 + 1);
            if (c1 == std::string::npos || c2 == std::string::npos ||
                !ToInt(std::string_view(value).substr(0, c1), o.offR, -255, 255) ||
                !ToInt(std::string_view(value).substr(c1 + 1, c2 - c1 - 1), o.offG, -255, 255) ||
                !ToInt(std::string_view(value).substr(c2 + 1), o.offB, -255, 255))
                return bad(acc);
            o.offsets = true;
        } else if (name == "--glass") { if (!flag()) return false; o.glass = true; }
        else if (name == "--invert") { if (!flag()) return false; o.invert = true; }
        else if (name == "--delay") {
            const char* acc = "milliseconds 0..655350";
            if (!needValue(acc)) return false;
            int d = 0;
            if (!ToInt(value, d, 0, 655350)) return bad(acc);
            o.delay = d;
        } else if (name == "--no-loop") { if (!flag()) return false; o.noLoop = true; }
        else if (name == "--transparent" || name == "--background") {
            const char* acc = "a colour index 0..255";
            if (!needValue(acc)) return false;
            int idx = 0;
            if (!ToInt(value, idx, 0, 255)) return bad(acc);
            (name == "--transparent" ? o.transparent : o.background) = idx;
        } else if (name == "--append") { if (!flag()) return false; o.append = true; }
        else if (name == "-f" || name == "--force") { if (!flag()) return false; o.force = true; }
        else if (name == "-y" || name == "--yes") { if (!flag()) return false; o.yes = true; }
        else if (name == "-q" || name == "--quiet") { if (!flag()) return false; o.quiet = true; }
        else if (arg == "--") {
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg + " (see --help)";
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (o.help || o.version) return true;
    if (sizeGiven && zoomGiven) {
        error = "options --size and --zoom cannot be used together";
        return false;
    }
    if (o.append && o.force) {
        error = "options --append and --force cannot be used together";
        return false;
    }
    if (o.info) {
        if (positional.size() != 1) {
            error = "--info takes exactly one INPUT";
            return false;
        }
        o.input = positional[0];
        return true;
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "missing INPUT and OUTPUT (see --help)" : "too many arguments (expected INPUT OUTPUT)";
        return false;
    }
    o.input = positional[0];
    o.output = positional[1];
    if (o.append && o.Kind() != OutputKind::Gif) {
        error = "option --append: only a GIF output can be appended to";
        return false;
    }
    return true;
}

}  // namespace zent::cli
