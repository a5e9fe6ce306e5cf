// Editing a document's export settings: the document's own steps (taking the
// source frame, copying the values out and, on OK, back in) around a dialog
// service that the program installs. zent-export and the tests use the same
// copy-out/copy-in path without a dialog.
#pragma once

#include <cstdint>
#include <functional>

#include "docs/document.h"
#include "platform/bitmap.h"

namespace zent {

// What the settings dialog is given and hands back.
struct SettingsDialogData {
    // The twelve values, in and out.
    int32_t m_nGifFlags = 0;
    int32_t m_nTransparentIndex = 0;
    int32_t m_nBackgroundIndex = 0;
    int32_t m_nDelay = 100;
    int32_t m_bNoLoop = 0;
    int32_t m_nStartFrame = 1;
    int32_t m_nEndFrame = 1;
    int32_t m_nFrameRange = kFrameRangeCurrent;
    uint32_t m_dwEffectFlags = kPaletteStandard;  // holds the palette kind
    int32_t m_nOffsetB = 0, m_nOffsetG = 0, m_nOffsetR = 0;
    // The quality page's four choices, in and out.
    int32_t m_bClipPalette = 0, m_bDither = 0, m_bOptimize = 0, m_bSmooth = 0;
    int32_t m_nQuality = 0;  // 1..100, 0: the quality mode's four choices alone
    // The frames chosen by time: rate x 1000, from and to in ms (0: not chosen).
    int32_t m_nFpsMilli = 0, m_nFromMs = 0, m_nToMs = 0;
    // A GIF save's picture size, width and height (0: not chosen).
    int32_t m_nOutWidth = 0, m_nOutHeight = 0;
    // In only: shown, never stored back.
    int32_t m_nFrameCount = 0;
    // In and out.
    Palette m_aPalette{};
    // In only: the current frame as a bitmap (stands for the memory DC, the
    // DIB section, its bits and the header copy). Empty when the document has
    // no decoded frame.
    Dib m_source;
};

// Runs the dialog on the data; true for OK. With no service installed the
// answer is Cancel.
using SettingsDialogService = std::function<bool(SettingsDialogData&)>;
// Installs a service and returns the previous one.
SettingsDialogService SetSettingsDialogService(SettingsDialogService service);

// Steps before the dialog: copies the document's current frame into
// data.m_source; when it has 8 bits or fewer per pixel its colour table
// becomes the document's m_aPalette and the palette kind becomes optimal (in
// the document, whatever the dialog then does); then copies the twelve
// values, the frame count and the palette into data.
void PrepareSettingsData(CDocumentBase& doc, SettingsDialogData& data);
// Stores the twelve values, the quality choices and the palette back (not the frame count).
void CommitSettingsData(const SettingsDialogData& data, CDocumentBase& doc);

// Choices a GIF save cannot honour together, one rule for the settings
// dialog (which greys the transparent colour) and zent-export (which refuses
// the options): a transparent colour with the clip palette, whose colours are
// not known before the save, or with keeping only what changed, whose
// unchanged pixels take the transparent index.
enum class SettingsConflict { None, TransparentWithClipPalette, TransparentWithOptimize };
// (Inline: zent-export's option parsing uses it without the rest.)
inline SettingsConflict FindSettingsConflict(bool transparent, bool clipPalette, bool optimize) {
    if (!transparent) return SettingsConflict::None;
    if (clipPalette) return SettingsConflict::TransparentWithClipPalette;
    if (optimize) return SettingsConflict::TransparentWithOptimize;
    return SettingsConflict::None;
}
// Whether a transparent colour can be chosen with these quality choices.
inline bool TransparentAllowed(bool clipPalette, bool optimize) {
    return FindSettingsConflict(true, clipPalette, optimize) == SettingsConflict::None;
}

// The specified frame range, one rule for the settings dialog (when an edit
// is left, and on OK) and zent-export's --frames A-B: an end frame before
// the start frame becomes the start frame, and the one who typed it sees the
// change (the dialog shows it, zent-export says it on stderr). The frames
// are compared as unsigned numbers: a negative entry, which the dialog's
// edits accept, counts as larger than any positive one. True when the end
// was changed. (Inline, as FindSettingsConflict.)
inline bool RaiseEndToStart(int32_t start, int32_t& end) {
    if (uint32_t(end) >= uint32_t(start)) return false;
    end = start;
    return true;
}

// The longest side a picture size may be asked for with.
constexpr int kMaxExportSide = 32768;

// The picture size for a width and a height asked for (0: not asked) of a
// frame of frameW x frameH: a side not asked for follows the frame's aspect,
// rounded, within 1..kMaxExportSide. False (w, h untouched) when neither is asked for.
bool ScaledExportSize(int width, int height, int frameW, int frameH, int& w, int& h);

// The size of the document's frames as its view shows them at 100 % (a
// GIF's screen, a movie's frame); 0 x 0 before there is one.
void DocumentFrameSize(const CDocumentBase& doc, int& w, int& h);

// Command 32800: prepares the data, runs the dialog service and commits on OK.
// The device context and the rectangle are not needed here.
void EditExportSettings(CDocumentBase& doc, Canvas* dc, const RECT& rc);

}  // namespace zent
