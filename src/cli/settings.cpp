#include "cli/settings.h"

#include "export/exportsettings.h"
#include "export/palettepagemodel.h"
#include "export/quality/qualitystage.h"
#include "res/resource.h"

namespace zent::cli {

namespace {

// The frame range is set on the document directly: it is zent-export's one
// default that differs from the program's (all frames, not the current one),
// and choosing it is no reason to take the other settings through the dialog.
void ApplyFrameRange(CDocumentBase& doc, const Options& o) {
    switch (o.frames) {
    case FrameRange::All: doc.m_nFrameRange = kFrameRangeAll; break;
    case FrameRange::Current: doc.m_nFrameRange = kFrameRangeCurrent; break;
    case FrameRange::Range:
        doc.m_nFrameRange = kFrameRangeFromTo;
        doc.m_nStartFrame = o.rangeStart;
        doc.m_nEndFrame = o.rangeEnd;
        break;
    }
}

}  // namespace

void ApplySettings(CDocumentBase& doc, const Options& o) {
    if (!o.SettingsGiven()) {
        // The program's save without the settings dialog ever opened.
        ApplyFrameRange(doc, o);
        return;
    }
    auto previous = SetSettingsDialogService([&o](SettingsDialogData& data) {
        CPalettePageModel page;
        page.CopyIn(data);
        page.StartWithoutPreview();  // nothing is shown: no preview bitmap is made
        switch (o.palette) {
        case PaletteChoice::Keep:
        case PaletteChoice::Clip: break;  // the palette the save makes from the frames
        case PaletteChoice::Standard: page.OnStandard(); break;
        case PaletteChoice::BlackWhite: page.OnBlackWhite(); break;
        case PaletteChoice::Optimal:
            page.OnOptimalParam(o.optimalParam);
            page.OnOptimal();
            break;
        }
        if (o.offsets) {
            page.OnOffsetScroll(kChannelRed, id::SB_THUMBPOSITION, o.offR);
            page.OnOffsetScroll(kChannelGreen, id::SB_THUMBPOSITION, o.offG);
            page.OnOffsetScroll(kChannelBlue, id::SB_THUMBPOSITION, o.offB);
        }
        if (o.background) page.OnBackgroundChosen(true, *o.background);
        if (o.transparent) page.OnTransparentChosen(true, *o.transparent);
        page.CopyOut(data);

        if (o.delay) data.m_nDelay = *o.delay;
        if (o.noLoop) data.m_bNoLoop = 1;
        if (o.ClipPalette()) data.m_bClipPalette = 1;
        if (o.dither) data.m_bDither = 1;
        if (o.optimize) data.m_bOptimize = 1;
        if (o.smooth) data.m_bSmooth = 1;
        if (o.Quality()) data.m_nQuality = o.quality ? o.quality : kDefaultQuality;
        data.m_nFpsMilli = o.fpsMilli;
        data.m_nFromMs = o.fromMs;
        data.m_nToMs = o.toMs;
        return true;
    });
    EditExportSettings(doc, nullptr, RECT{});
    SetSettingsDialogService(std::move(previous));
    ApplyFrameRange(doc, o);
}

}  // namespace zent::cli
