#include "export/quality/scenepalette.h"

#include <algorithm>

namespace zent {

void SetScenePalette(CScenePalette& scene, const Palette& table, int count, bool optimize) {
    scene.palette = table;
    scene.entries = std::clamp(count, 1, 256);
    // The entries left over repeat the first colour: a reduction to the whole
    // table (lowest index on a tie) never picks them, so the same frames come
    // out of this palette whether or not one entry is kept for transparency.
    for (int i = scene.entries; i < 256; ++i) scene.palette[size_t(i)] = scene.palette[0];
    scene.reserved = optimize && scene.entries < 256 ? scene.entries : -1;
}

int SceneOf(const std::vector<CScenePalette>& scenes, int i) {
    if (scenes.empty()) return -1;
    const auto after = std::upper_bound(scenes.begin(), scenes.end(), i,
                                        [](int frame, const CScenePalette& s) { return frame < s.first; });
    return after == scenes.begin() ? 0 : int(after - scenes.begin()) - 1;
}

CScenePalettes::CScenePalettes(int colors, bool optimize)
    : m_nColors(colors), m_bOptimize(optimize), m_pOpen(std::make_unique<CClipPalette>(colors)) {}

CScenePalettes::~CScenePalettes() = default;

void CScenePalettes::AddFrame(int i, const CTrueFrame* thumb, const CFrameColours* sampled) {
    if (i != m_cuts.Frames()) return;  // frames come in order, each once
    if (thumb)
        m_cuts.AddFrame(thumb->rgba.data(), thumb->w, thumb->h);
    else
        m_cuts.AddMissing();
    if (sampled) {
        m_pending.emplace_back();
        m_pending.back().first = i;
        m_pending.back().second.rgb = sampled->rgb;
        m_pending.back().second.count = sampled->count;
    }
    Advance();
}

void CScenePalettes::Advance() {
    for (; m_nScanned < m_cuts.Decided(); ++m_nScanned)
        if (m_cuts.IsCut(m_nScanned)) m_aCuts.push_back(m_nScanned);
    while (!m_pending.empty() && m_pending.front().first < m_cuts.Decided()) {
        const int i = m_pending.front().first;
        // The scenes that start at or before this frame end here.
        while (m_nNextCut < m_aCuts.size() && m_aCuts[m_nNextCut] <= i) {
            const int cut = m_aCuts[m_nNextCut++];
            // A scene none of whose frames was sampled takes no palette: its
            // frames go with the scene after it.
            if (m_pOpen->Frames() > 0 && CloseScene(cut)) {
                m_pOpen = std::make_unique<CClipPalette>(m_nColors);
                m_nOpenFirst = cut;
            }
        }
        m_pOpen->AddColours(m_pending.front().second);
        m_pending.pop_front();
    }
}

bool CScenePalettes::CloseScene(int end) {
    CScenePalette scene;
    scene.first = m_nOpenFirst;
    scene.frames = end - m_nOpenFirst;
    Palette table;
    int count = 0;
    if (!m_pOpen->Build(table, count)) {
        m_bFailed = true;
        return false;
    }
    SetScenePalette(scene, table, count, m_bOptimize);
    m_bExact = m_bExact && m_pOpen->Exact();
    m_scenes.push_back(scene);
    return true;
}

bool CScenePalettes::Finish(int frames, std::vector<CScenePalette>& scenes, bool& exact) {
    m_cuts.Finish();
    Advance();
    if (m_pOpen->Frames() > 0) CloseScene(std::max(frames, m_nOpenFirst + 1));
    exact = m_bExact;
    if (m_bFailed || m_scenes.empty()) return false;
    scenes = std::move(m_scenes);
    return true;
}

}  // namespace zent
