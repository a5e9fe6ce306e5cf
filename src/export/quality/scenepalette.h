// A clip palette per scene: the first pass hands every frame of the save to
// the cut detector and the sampled ones to the histogram of the scene they
// belong to. A frame's scene is known two frames after it, so the sampled
// frames wait that long; each scene's palette is made when the next scene
// starts, so the pass keeps one histogram at a time.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "export/quality/clippalette.h"
#include "export/quality/reduce.h"
#include "export/quality/scenecut.h"

namespace zent {

// One scene of a save: its first frame (from 0, in the save's order) and
// the palette its frames are reduced to.
struct CScenePalette {
    int first = 0;
    int frames = 0;      // how many frames it has
    Palette palette{};   // entries after the used ones repeat the first colour
    int entries = 256;   // its used entries
    int reserved = -1;   // an index no pixel is reduced to, for transparency (or -1)
};

// Stores count colours of table into scene; with optimize the entry after
// them, when there is one, is kept free for transparency.
void SetScenePalette(CScenePalette& scene, const Palette& table, int count, bool optimize);

// The scene frame i belongs to (scenes in order, the first at frame 0), or
// -1 when there are none.
int SceneOf(const std::vector<CScenePalette>& scenes, int i);

class CScenePalettes {
public:
    // colors: 256, or 255 when one entry is kept free for transparency.
    CScenePalettes(int colors, bool optimize);
    ~CScenePalettes();

    // Frame i (from 0, every frame of the save in order): its small picture
    // for the cut detector (null when it could not be drawn) and, when it is
    // one of the sample, the colours of its picture at the export size
    // (CountFrameColours).
    void AddFrame(int i, const CTrueFrame* thumb, const CFrameColours* sampled);
    // The scenes and their palettes; false when no palette could be made.
    // exact: every colour of every scene is in its palette.
    bool Finish(int frames, std::vector<CScenePalette>& scenes, bool& exact);

    const CSceneCuts& Cuts() const { return m_cuts; }

private:
    void Advance();            // takes in the sampled frames whose scene is known
    bool CloseScene(int end);  // makes the open scene's palette

    int m_nColors;
    bool m_bOptimize;
    CSceneCuts m_cuts;
    int m_nScanned = 0;                  // frames checked for a cut
    std::vector<int> m_aCuts;            // frames that start a scene, in order
    size_t m_nNextCut = 0;               // the first cut the open scene has not reached
    std::deque<std::pair<int, CFrameColours>> m_pending;  // sampled frames' colours waiting for their scene
    std::unique_ptr<CClipPalette> m_pOpen;  // the open scene's histogram
    int m_nOpenFirst = 0;
    std::vector<CScenePalette> m_scenes;    // the scenes closed so far
    bool m_bExact = true, m_bFailed = false;
};

}  // namespace zent
