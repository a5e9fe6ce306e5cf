#include "cli/settings.h"

#include "export/exportsettings.h"
#include "export/palettepagemodel.h"
#include "res/resource.h"

namespace zent::cli {

void ApplySettings(CDocumentBase& doc, const Options& o) {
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

        switch (o.frames) {
        case FrameRange::All: data.m_nFrameRange = 0; break;
        case FrameRange::Current: data.m_nFrameRange = 1; break;
        case FrameRange::Range:
            data.m_nFrameRange = 2;
            data.m_nStartFrame = o.rangeStart;
            data.m_nEndFrame = o.rangeEnd;
            break;
        }
        if (o.delay) data.m_nDelay = *o.delay;
        if (o.noLoop) data.m_bNoLoop = 1;
        if (o.ClipPalette()) data.m_bClipPalette = 1;
        if (o.dither) data.m_bDither = 1;
        if (o.optimize) data.m_bOptimize = 1;
        if (o.smooth) data.m_bSmooth = 1;
        return true;
    });
    EditExportSettings(doc, nullptr, RECT{});
    SetSettingsDialogService(std::move(previous));
}

}  // namespace zent::cli
