// zent-export's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zent::cli {

enum class OutputKind { Gif, Bmp24, Bmp256 };
enum class FrameRange { All, Current, Range };
enum class PaletteChoice { Keep, Standard, BlackWhite, Optimal, Clip };

struct Options {
    bool help = false;
    bool version = false;
    bool info = false;
    std::string input;
    std::string output;
    std::optional<OutputKind> kind;        // default from OUTPUT's extension
    FrameRange frames = FrameRange::All;
    int rangeStart = 1, rangeEnd = 1;      // counted from 1
    int frame = 1;                         // current frame, from 1
    int track = 1;                         // among the usable tracks, from 1
    int zoom = 100;
    int width = 0, height = 0;             // --size; 0 when not given
    int scaleWidth = 0, scaleHeight = 0;   // --width, --height (the other side keeps the aspect); 0 when not given
    PaletteChoice palette = PaletteChoice::Keep;
    int optimalParam = 2;
    bool offsets = false;
    int offR = 0, offG = 0, offB = 0;
    bool glass = false, invert = false;
    std::optional<int> delay;              // ms
    bool noLoop = false;
    std::optional<int> transparent, background;
    bool append = false, force = false, yes = false, quiet = false;
    std::optional<int> threads;            // -j: GIF save workers (0: frame by frame)
    // The quality mode (--palette clip is palette == Clip; --best sets all four).
    bool dither = false, optimize = false, smooth = false, best = false;
    int quality = 0;                       // --quality 1..100 (it implies --best); 0 when not given
    bool ClipPalette() const { return palette == PaletteChoice::Clip; }
    bool Quality() const { return ClipPalette() || dither || optimize || smooth || quality; }
    // Frames chosen by time: --fps (x 1000), --from, --to in ms (0 when not given).
    int fpsMilli = 0, fromMs = 0, toMs = 0;
    bool Timed() const { return fpsMilli || fromMs || toMs; }
    // An option of the settings dialog was given (palette, offsets, colours,
    // delay, looping, quality); --frames does not count.
    bool SettingsGiven() const {
        return palette != PaletteChoice::Keep || offsets || transparent || background || delay || noLoop ||
               Quality() || Timed();
    }

    // What the parsing changed of what was given (a --frames range whose end
    // is before its start), one line each, for stderr.
    std::vector<std::string> notes;

    OutputKind Kind() const;
};

// Parses argv. On a usage error returns false with a message naming the
// option and what it accepts. The options are one table in options.cpp
// (name, value shape, description, accepted values, what it sets); the
// usage text is made from the same table.
bool ParseOptions(int argc, char** argv, Options& out, std::string& error);

// The --help text.
const std::string& Usage();

}  // namespace zent::cli
