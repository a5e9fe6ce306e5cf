/*
 * Turns argv into an Options value, or into one line of error text. ParseOptions looks each name
 * up in the kOptions table and calls that entry's setter, which checks the text and writes
 * straight into Options; MakeUsage prints the help from the same table. Rules that join several
 * options wait until the arguments have been read, with ParseState holding facts that Options does
 * not carry. The output kind must be settled before the GIF-only rules run, since those rely on
 * Kind().
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "docs/doctypes.h"
#include "export/exportsettings.h"

namespace zent::cli {

namespace {

// Reads a decimal number within lo..hi and leaves v alone on failure. The copy gives strtol the
// terminating zero that a string_view does not promise.
bool ToInt(std::string_view s, int& v, int lo, int hi) {
    if (s.empty()) return false;
    std::string tmp(s);
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(tmp.c_str(), &end, 10);
    // errno catches a number too big for long, *end refuses text after the digits (12x), and end
    // at the start means there were no digits. The range is tested on the long, before it is
    // narrowed to int.
    if (errno || *end || end == tmp.c_str() || n < lo || n > hi) return false;
    v = int(n);
    return true;
}

// A non-negative decimal number (digits, at most one point) in thousandths.
bool ToMilli(std::string_view s, int64_t& v, int64_t hi) {
    // Digits on one side of the point are enough: .5 gives 500 and 5. gives 5000, but a lone point
    // is no number.
    if (s.empty() || s == ".") return false;
    int64_t whole = 0, frac = 0, scale = 1000;
    bool point = false;
    for (char c : s) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // A second point ends up here and is refused, as is a sign.
        if (c < '0' || c > '9') return false;
        if (!point) {
            whole = whole * 10 + (c - '0');
            // Leaving as soon as hi is passed keeps a long run of digits from overflowing whole.
            if (whole > hi) return false;
        } else if (scale > 1) {
            // Each digit after the point is worth a tenth of the one before: in 2.5 the 5 adds 5 *
            // 100 to 2000. After three digits scale is 1 and the rest are dropped, so 0.0019 gives
            // 1.
            scale /= 10;
            frac += (c - '0') * scale;
        }
    }
    v = whole * 1000 + frac;
    // whole may equal hi and still carry a fraction: 1000.5 against a hi of 1000 is refused here.
    return v <= hi * 1000;
}

// A time: seconds ("75", "2.5") or [hh:]mm:ss[.ms] ("1:02", "00:01:02.500"), in ms.
bool ToTimeMs(std::string_view s, int& ms) {
    std::vector<std::string_view> parts;
    // Splits at the colons. An empty part, as in 1::2, is kept and then refused by the number
    // readers.
    for (size_t at = 0;;) {
        const size_t colon = s.find(':', at);
        parts.push_back(s.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
        if (colon == std::string_view::npos) break;
        at = colon + 1;
    }
    if (parts.size() > 3) return false;
    int64_t total = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int v = 0;
        // The first part may go past 59 (90:00 is ninety minutes); a middle one may not.
        if (!ToInt(parts[i], v, 0, 1000000) || (i > 0 && v > 59)) return false;
        total = total * 60 + v;
    }
    int64_t last = 0;
    if (!ToMilli(parts.back(), last, 100000000)) return false;
    // After a colon the seconds must stay below 60; alone they may be larger. So 75 is accepted
    // and 1:75 is not.
    if (parts.size() > 1 && last >= 60000) return false;
    // total counts minutes up to here: 1:02:03.5 gives 62 * 60000 + 3500 = 3723500 ms. With
    // seconds alone the factor is 0 and last is the whole time.
    total = total * 60000 * (parts.size() > 1) + last;
    // The sum stays in 64 bits until it is known to fit an int.
    if (total > INT_MAX) return false;
    ms = int(total);
    return true;
}

std::string Lower(std::string_view s) {
    std::string r(s);
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return r;
}

// What the options set besides Options: facts checked once all are read.
struct ParseState {
    // The caller's own object: after a failed parse it holds whatever was stored before the error.
    Options& o;
    // Kept apart from the values because zoom has a default of 100: typing --zoom 100 must still
    // clash with --size.
    bool sizeGiven = false, zoomGiven = false;
    int durationMs = -1;  // --duration (-1: not given)
};

// Stores an option's value; false when the value is not one it accepts.
// A flag's setter is called with an empty value.
using Setter = bool (*)(std::string_view value, ParseState& s);

// One row of the option table. argument decides whether ParseOptions fetches a value, and a row
// that has one needs accepted as well, because the error messages append it.
struct OptionSpec {
    const char* shortName;  // "-t", or nullptr
    const char* longName;   // "--type"
    const char* argument;   // the value's shape in the usage text; nullptr for a flag
    const char* help;       // the usage text's description
    const char* accepted;   // what the value may be, for the error message
    Setter set;
};

// Lookup and usage text both read this table, so a new row is parsed and documented at once, and
// the row order is the order of the help. The setters capture nothing, which lets them convert to
// plain function pointers. A flag's setter returns the true it assigns and so reports success.
constexpr OptionSpec kOptions[] = {
    {"-t", "--type", "gif|bmp|bmp256", "output kind (default from OUTPUT: .gif -> gif, .bmp -> bmp)",
     "gif, bmp, bmp256",
     [](std::string_view v, ParseState& s) {
         std::string k = Lower(v);
         if (k == "gif") s.o.kind = OutputKind::Gif;
         else if (k == "bmp") s.o.kind = OutputKind::Bmp24;
         else if (k == "bmp256") s.o.kind = OutputKind::Bmp256;
         else return false;
         return true;
     }},
    {nullptr, "--frames", "all|current|A-B", "frames of a GIF save, numbered from 1 (default all)",
     "all, current, or A-B with frame numbers from 1",
     [](std::string_view value, ParseState& s) {
         std::string v = Lower(value);
         if (v == "all") s.o.frames = FrameRange::All;
         else if (v == "current") s.o.frames = FrameRange::Current;
         else {
             // The search starts at the second character, so a leading minus is not taken for the
             // separator: in 5-9 the dash is at 1 and the numbers are 5 and 9.
             auto dash = v.find('-', 1);
             std::string_view sv(v);
             if (dash == std::string::npos || !ToInt(sv.substr(0, dash), s.o.rangeStart, 1, INT_MAX) ||
                 !ToInt(sv.substr(dash + 1), s.o.rangeEnd, 1, INT_MAX))
                 return false;
             s.o.frames = FrameRange::Range;
             // An end before the start is raised to it, as the settings dialog does.
             const int typedEnd = s.o.rangeEnd;
             // For 9-5 the end becomes 9; typedEnd keeps the 5 for the message. The note is
             // stored, not printed, because the command line is parsed by both the front program
             // and the loaded export, and only the export prints notes.
             if (RaiseEndToStart(s.o.rangeStart, s.o.rangeEnd))
                 s.o.notes.push_back("--frames " + std::string(value) + ": the end frame " + std::to_string(typedEnd) +
                                     " is before the start frame, so it is raised to it: frame " +
                                     std::to_string(s.o.rangeStart) + " alone is saved");
         }
         return true;
     }},
    {nullptr, "--frame", "N", "the current frame, from 1 (default 1)", "a frame number from 1",
     [](std::string_view v, ParseState& s) { return ToInt(v, s.o.frame, 1, INT_MAX); }},
    {nullptr, "--track", "N", "video track/stream, from 1 among the usable ones (default 1)",
     "a track number from 1", [](std::string_view v, ParseState& s) { return ToInt(v, s.o.track, 1, 256); }},
    {nullptr, "--zoom", "PERCENT", "view size = PERCENT x frame size / 100 (default 100)", "a percentage 1..1000",
     [](std::string_view v, ParseState& s) {
         s.zoomGiven = true;
         return ToInt(v, s.o.zoom, 1, 1000);
     }},
    {nullptr, "--size", "WxH", "view size given directly (instead of --zoom)", "WxH, each 1..32768",
     [](std::string_view v, ParseState& s) {
         // Only the search uses the lowered copy; lowering keeps positions, so the index fits v
         // too. 640X480 splits at 3 into 640 and 480.
         auto x = Lower(v).find('x');
         if (x == std::string::npos || !ToInt(v.substr(0, x), s.o.width, 1, 32768) ||
             !ToInt(v.substr(x + 1), s.o.height, 1, 32768))
             return false;
         s.sizeGiven = true;
         return true;
     }},
    {nullptr, "--width", "W", "view width; the height follows the frame's aspect (unless --height)", "a width 1..32768",
     [](std::string_view v, ParseState& s) { return ToInt(v, s.o.scaleWidth, 1, 32768); }},
    {nullptr, "--height", "H", "view height; the width follows the frame's aspect (unless --width)",
     "a height 1..32768", [](std::string_view v, ParseState& s) { return ToInt(v, s.o.scaleHeight, 1, 32768); }},
    {nullptr, "--fps", "R", "GIF: frames picked by their times at R a second, as ffmpeg's fps filter picks them",
     "a rate 0.001..1000, decimal (12, 29.97) or A/B (30000/1001)",
     [](std::string_view v, ParseState& s) {
         int64_t milli = 0;
         const size_t slash = v.find('/');
         if (slash != std::string_view::npos) {
             int a = 0, b = 0;
             if (!ToInt(v.substr(0, slash), a, 1, 1000000000) || !ToInt(v.substr(slash + 1), b, 1, 1000000000))
                 return false;
             // Adding b / 2 rounds to the nearest thousandth: 30000/1001 gives (30000000 + 500) /
             // 1001 = 29970, the same as 29.97. The product needs 64 bits, since a may be
             // 1000000000.
             milli = (int64_t(a) * 1000 + b / 2) / b;
         } else if (!ToMilli(v, milli, 1000)) {
             return false;
         }
         // A fraction is held to the range only here: 1/10000 rounds to 0 and is refused, as is
         // 2000/1.
         if (milli < 1 || milli > 1000000) return false;
         s.o.fpsMilli = int(milli);
         return true;
     }},
    {nullptr, "--from", "T", "GIF: the frames from time T (seconds, or [hh:]mm:ss[.ms])",
     "seconds or [hh:]mm:ss[.ms]", [](std::string_view v, ParseState& s) { return ToTimeMs(v, s.o.fromMs); }},
    {nullptr, "--to", "T", "GIF: the frames before time T", "seconds or [hh:]mm:ss[.ms], after --from",
     [](std::string_view v, ParseState& s) { return ToTimeMs(v, s.o.toMs) && s.o.toMs > 0; }},
    {nullptr, "--duration", "T", "GIF: the frames within T after --from (instead of --to)",
     "seconds or [hh:]mm:ss[.ms], more than 0",
     [](std::string_view v, ParseState& s) { return ToTimeMs(v, s.durationMs) && s.durationMs > 0; }},
    {nullptr, "--palette", "standard|bw|optimal[=P]|clip",
     "palette kind; P is the optimal parameter 0..16 (default 2); clip: palettes made from the frames saved, a new one at each scene cut",
     "standard, bw, optimal, optimal=P with P 0..16, or clip",
     [](std::string_view value, ParseState& s) {
         // The number after optimal= starts at character 8, so optimal=4 reads 4. Plain optimal
         // leaves optimalParam at the value it had.
         std::string v = Lower(value);
         if (v == "standard") s.o.palette = PaletteChoice::Standard;
         else if (v == "bw") s.o.palette = PaletteChoice::BlackWhite;
         else if (v == "clip") s.o.palette = PaletteChoice::Clip;
         else if (v == "optimal" ||
                  (v.rfind("optimal=", 0) == 0 && ToInt(std::string_view(v).substr(8), s.o.optimalParam, 0, 16)))
             s.o.palette = PaletteChoice::Optimal;
         else return false;
         return true;
     }},
    {nullptr, "--offset", "R,G,B", "colour offsets, -255..255 each", "R,G,B with each -255..255",
     [](std::string_view v, ParseState& s) {
         // When there is no first comma the second search starts at npos and finds none either.
         // For 10,-5,0 the commas are at 2 and 5, which gives 10, -5 and 0. A fourth number stays
         // in the last piece and makes ToInt refuse it.
         auto c1 = v.find(','), c2 = v.find(',', c1 == std::string_view::npos ? c1 : c1 + 1);
         if (c1 == std::string_view::npos || c2 == std::string_view::npos ||
             !ToInt(v.substr(0, c1), s.o.offR, -255, 255) ||
             !ToInt(v.substr(c1 + 1, c2 - c1 - 1), s.o.offG, -255, 255) ||
             !ToInt(v.substr(c2 + 1), s.o.offB, -255, 255))
             return false;
         s.o.offsets = true;
         return true;
     }},
    {nullptr, "--glass", nullptr, "the glass effect", nullptr,
     [](std::string_view, ParseState& s) { return s.o.glass = true; }},
    {nullptr, "--invert", nullptr, "the invert effect", nullptr,
     [](std::string_view, ParseState& s) { return s.o.invert = true; }},
    {nullptr, "--delay", "MS", "GIF delay in milliseconds (default the document's)", "milliseconds 0..655350",
     [](std::string_view v, ParseState& s) {
         int d = 0;
         if (!ToInt(v, d, 0, 655350)) return false;
         s.o.delay = d;
         return true;
     }},
    {nullptr, "--no-loop", nullptr, "play once", nullptr,
     [](std::string_view, ParseState& s) { return s.o.noLoop = true; }},
    {nullptr, "--transparent", "INDEX", "transparent colour index 0..255", "a colour index 0..255",
     [](std::string_view v, ParseState& s) {
         // Index 0 is a real colour, so the option is stored as an optional: empty means not
         // given, and it is set only from a value in range.
         int idx = 0;
         if (!ToInt(v, idx, 0, 255)) return false;
         s.o.transparent = idx;
         return true;
     }},
    {nullptr, "--background", "INDEX", "background colour index 0..255", "a colour index 0..255",
     [](std::string_view v, ParseState& s) {
         int idx = 0;
         if (!ToInt(v, idx, 0, 255)) return false;
         s.o.background = idx;
         return true;
     }},
    {nullptr, "--dither", nullptr, "GIF: error diffusion, stable where the picture does not change", nullptr,
     [](std::string_view, ParseState& s) { return s.o.dither = true; }},
    {nullptr, "--optimize", nullptr, "GIF: frames after the first hold only what changed", nullptr,
     [](std::string_view, ParseState& s) { return s.o.optimize = true; }},
    {nullptr, "--smooth", nullptr, "GIF: average the source pixels when the export is smaller", nullptr,
     [](std::string_view, ParseState& s) { return s.o.smooth = true; }},
    {nullptr, "--best", nullptr, "GIF: --palette clip --dither --optimize --smooth at the default quality", nullptr,
     [](std::string_view, ParseState& s) { return s.o.best = true; }},
    {nullptr, "--quality", "Q", "GIF: --best at quality Q, 1..100: more bytes for a truer picture above, fewer below",
     "a quality 1..100", [](std::string_view v, ParseState& s) { return ToInt(v, s.o.quality, 1, 100); }},
    {nullptr, "--append", nullptr, "add the frames to an existing GIF", nullptr,
     [](std::string_view, ParseState& s) { return s.o.append = true; }},
    {"-f", "--force", nullptr, "replace an existing OUTPUT", nullptr,
     [](std::string_view, ParseState& s) { return s.o.force = true; }},
    {"-y", "--yes", nullptr, "answer Yes to the damaged-file question (otherwise No)", nullptr,
     [](std::string_view, ParseState& s) { return s.o.yes = true; }},
    {"-j", "--threads", "N",
     "GIF: render on N threads; 0: frame by frame (default ZENT_EXPORT_THREADS, else the cores)",
     "a thread count 0..64",
     [](std::string_view v, ParseState& s) {
         // 0 is a choice of its own (frame by frame) and differs from leaving the option out,
         // where the export picks the thread count itself.
         int n = 0;
         if (!ToInt(v, n, 0, 64)) return false;
         s.o.threads = n;
         return true;
     }},
    {"-q", "--quiet", nullptr, "no progress bar", nullptr,
     [](std::string_view, ParseState& s) { return s.o.quiet = true; }},
    {nullptr, "--info", nullptr, "print the opened document as JSON", nullptr,
     [](std::string_view, ParseState& s) { return s.o.info = true; }},
    {"-h", "--help", nullptr, "this text", nullptr, [](std::string_view, ParseState& s) { return s.o.help = true; }},
    {nullptr, "--version", nullptr, "the program's version", nullptr,
     [](std::string_view, ParseState& s) { return s.o.version = true; }},
};

// Names must match in full; abbreviations are not recognised. The pointer refers to the static
// table and stays valid.
const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& spec : kOptions)
        if (name == spec.longName || (spec.shortName && name == spec.shortName)) return &spec;
    return nullptr;
}

std::string MakeUsage() {
    std::string u =
        "usage: zent-export [OPTIONS] INPUT OUTPUT\n"
        "       zent-export --info INPUT\n"
        "\n"
        "Exports frames of a movie (.mov), AVI, GIF or BMP file as a GIF animation\n"
        "or a bitmap, the way the Zent program's save command does.\n"
        "\n";
    // The description starts at this column. --force with its short name takes 13 characters and
    // is padded to 30; the --palette row takes 40, so its description moves to the next line.
    constexpr size_t kHelpColumn = 30;
    for (const OptionSpec& spec : kOptions) {
        std::string left = "  ";
        if (spec.shortName) left += std::string(spec.shortName) + ", ";
        left += spec.longName;
        if (spec.argument) left += std::string(" ") + spec.argument;
        // A long left side puts the description on a line of its own.
        if (left.size() + 1 > kHelpColumn) left += "\n" + std::string(kHelpColumn, ' ');
        else left.resize(kHelpColumn, ' ');
        u += left + spec.help + "\n";
    }
    u += "\n"
         "exit status: 0 done, 1 usage error, 2 the input could not be opened or a frame\n"
         "could not be loaded, 3 the output could not be written, 4 the export library\n"
         "(zent-export-core.so) is missing, 128+N stopped by signal N (SIGINT, SIGTERM,\n"
         "SIGHUP: the output is left as it was)\n";
    return u;
}

// The quality options among themselves and with the others.
bool CheckQuality(Options& o, std::string& error) {
    // Tested before the early return below, so that a time option on a bitmap is refused even when
    // no quality option was given.
    if (o.Timed() && o.Kind() != OutputKind::Gif) {
        error = "options --fps, --from, --to and --duration apply to a GIF output only";
        return false;
    }
    // --quality starts at 1, so 0 means it was not given. It switches --best on before --best is
    // expanded.
    if (o.quality) o.best = true;
    if (o.best) {
        // --best with --palette bw is refused; --best with --palette clip merely says the same
        // thing twice.
        if (o.palette != PaletteChoice::Keep && o.palette != PaletteChoice::Clip) {
            error = "option --best makes the palette from the frames (--palette clip); it cannot be used with another --palette";
            return false;
        }
        o.palette = PaletteChoice::Clip;
        // --best is spelled out as its separate options before the tests below, so those see it as
        // if each had been typed.
        o.dither = o.optimize = o.smooth = true;
    }
    if (!o.Quality()) return true;
    if (o.Kind() != OutputKind::Gif) {
        error = "options --palette clip, --dither, --optimize, --smooth, --best and --quality apply to a GIF output only";
        return false;
    }
    // Works on the expanded options, so a --transparent given along with --best is checked against
    // the clip palette and --optimize too.
    switch (FindSettingsConflict(o.transparent.has_value(), o.ClipPalette(), o.optimize)) {
    case SettingsConflict::None: break;
    case SettingsConflict::TransparentWithClipPalette:
        error = "option --transparent cannot be used with --palette clip: the clip palette's colours are not known before the save";
        return false;
    case SettingsConflict::TransparentWithOptimize:
        error = "option --transparent cannot be used with --optimize: the unchanged pixels of a frame take the transparent index";
        return false;
    }
    return true;
}

}  // namespace

// Built on the first call and kept until the program ends, so a caller may hold on to the
// reference or its c_str().
const std::string& Usage() {
    static const std::string usage = MakeUsage();
    return usage;
}

// An explicit -t wins over the name. Every extension but .gif counts as a 24-bit bitmap here, so
// ParseOptions has CheckOutputKind refuse names like .png before it relies on this answer.
OutputKind Options::Kind() const {
    if (kind) return *kind;
    return LowerExtension(output) == ".gif" ? OutputKind::Gif : OutputKind::Bmp24;
}

namespace {

// Without -t the OUTPUT's extension says the kind: .gif, or .bmp / .dib for a
// bitmap. Any other name (.png, .jpg, none) is refused rather than silently
// written as a bitmap.
bool CheckOutputKind(const Options& o, std::string& error) {
    // With -t any name will do, even one without an extension.
    if (o.kind) return true;
    const std::string ext = LowerExtension(o.output);
    if (ext == ".gif" || ext == ".bmp" || ext == ".dib") return true;
    error = "OUTPUT " + o.output + ": " + (ext.empty() ? std::string("no extension") : "extension " + ext) +
            " is neither a GIF (.gif) nor a bitmap (.bmp); name it so or choose the kind with -t gif|bmp|bmp256";
    return false;
}

}  // namespace

// Runs in two stages: the loop reads the arguments and stops at the first bad one, then the checks
// below judge the combination. error is set whenever the result is false.
bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    std::vector<std::string> positional;
    ParseState state{o};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            // Everything after a bare -- is a file name, which allows names that begin with a
            // minus.
            for (++i; i < argc; ++i) positional.push_back(argv[i]);
            break;
        }
        std::string name = arg, value;
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0) {
            auto eq = arg.find('=');
            // --palette=optimal=4 keeps everything after the first '='.
            if (eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                // Tells --zoom= from --zoom: the first has an empty value, which its setter
                // refuses, while the second takes the next argument.
                hasInline = true;
            }
        }
        const OptionSpec* spec = FindOption(name);
        if (!spec) {
            // A lone minus is no option and counts as a file name. Short options do not split at
            // an equals sign, so -t=gif is reported as unknown.
            if (arg.size() > 1 && arg[0] == '-') {
                error = "unknown option " + arg + " (see --help)";
                return false;
            }
            positional.push_back(arg);
            continue;
        }
        if (!spec->argument) {
            if (hasInline) {
                error = "option " + name + " takes no value";
                return false;
            }
        } else if (!hasInline) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value: " + spec->accepted;
                return false;
            }
            // The next argument is taken whatever it looks like, which is what makes --offset
            // -10,0,0 work.
            value = argv[++i];
        }
        if (!spec->set(value, state)) {
            error = "option " + name + ": invalid value '" + value + "' (accepted: " + spec->accepted + ")";
            return false;
        }
    }
    // Help and version need no file names and skip the combination checks. The loop has finished
    // by now, so a bad option anywhere on the line is still an error.
    if (o.help || o.version) return true;
    if (state.sizeGiven && state.zoomGiven) {
        error = "options --size and --zoom cannot be used together";
        return false;
    }
    // Here 0 means not given, since both sides accept values from 1 only.
    if ((state.sizeGiven || state.zoomGiven) && (o.scaleWidth || o.scaleHeight)) {
        error = "options --width and --height cannot be used with --size or --zoom";
        return false;
    }
    if (state.durationMs >= 0) {
        if (o.toMs) {
            error = "options --to and --duration cannot be used together";
            return false;
        }
        // Added in 64 bits, because two valid times can together pass INT_MAX. The plain int sum
        // below relies on this test.
        if (int64_t(o.fromMs) + state.durationMs > INT_MAX) {
            error = "option --duration: --from plus --duration is too long";
            return false;
        }
        // From here on a duration is just an end time: --from 10 --duration 5 gives toMs 15000.
        o.toMs = o.fromMs + state.durationMs;
    }
    // A toMs of 0 means no end was given; the --to setter refuses 0 for that reason. The end is
    // exclusive, so an end equal to the start would leave no frames.
    if (o.toMs && o.toMs <= o.fromMs) {
        error = "option --to: the end must come after --from";
        return false;
    }
    if (o.append && o.force) {
        error = "options --append and --force cannot be used together";
        return false;
    }
    // --info writes no file, so it returns before the output kind and quality rules, but after the
    // checks above.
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
    // Must come after output is stored and before the calls to Kind() below, which would take an
    // unfamiliar extension for a bitmap.
    if (!CheckOutputKind(o, error)) return false;
    if (o.append && o.Kind() != OutputKind::Gif) {
        error = "option --append: only a GIF output can be appended to";
        return false;
    }
    return CheckQuality(o, error);
}

}  // namespace zent::cli
