// The program's GIF save against zent-export's on the same file: both write
// the same bytes; this measures how long each takes (wall clock, median of
// the runs) and how long the program's window went without answering during
// the save (the longest gap between two turns of its event loop, with a
// 10 ms timer waiting in it, as a menu click would).
//
// Runs the real program offscreen (QT_QPA_PLATFORM=offscreen) with its save
// command, the file dialog answered by the test service, and the real
// zent-export binary. Inputs are made with ffmpeg into a scratch folder.
//
//   bench_program_save [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/childframe.h"
#include "app/mainframe.h"
#include "app/zentapp.h"
#include "docs/document.h"
#include "export/quality/qualitystage.h"
#include "export/saveloop.h"
#include "framework/filedialog.h"
#include "platform/prompt.h"
#include "res/resource.h"
#include "support/testdata.h"
#include "views/ui/viewwidget.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Input {
    const char* name;
    std::string ffmpeg;   // lavfi source and codec options
    std::string exportArgs;
    bool clip;            // the clip palette (画質の設定)
};

struct ProgramRun {
    double seconds = 0;
    double worstGapPass = 0, worstGapFrames = 0;  // ms
    bool ok = false;
};

ProgramRun RunProgram(const std::string& in, const std::string& out, bool clip) {
    ProgramRun r;
    zent::ui::CZentApp app;
    if (!app.InitInstance({QString::fromStdString(in)})) return r;
    QApplication::processEvents();
    auto* child = app.MainFrame()->Children().front();
    zent::ui::CViewWidget* v = child->View();
    zent::CDocumentBase& doc = v->Core().GetDocument();
    doc.m_nFrameRange = 0;
    doc.m_bClipPalette = clip ? 1 : 0;
    // What zent-export's --palette clip sets with it.
    if (clip) doc.m_nQuality = zent::kDefaultQuality;
    std::remove(out.c_str());
    auto old = zent::ui::SetFileDialogResponder([&](const zent::ui::FileDialogRequest&) {
        return zent::ui::FileDialogResult{true, out, 1};
    });
    // A 10 ms timer stands for the user's click: the gap between its turns
    // is how long the window would keep the user waiting.
    QElapsedTimer since;
    double* worst = &r.worstGapPass;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const zent::CSaveLoop* loop = v->Core().GetSaveLoop();
        worst = loop && loop->InPass() ? &r.worstGapPass : &r.worstGapFrames;
        *worst = std::max(*worst, double(since.restart()));
    });
    const auto t0 = Clock::now();
    since.start();
    probe.start();
    app.MainFrame()->ExecuteCommand(zent::id::ID_SAVE_IMAGE);
    while (zent::SaveLoopRunning(v->Core())) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    r.seconds = Seconds(t0, Clock::now());
    probe.stop();
    r.ok = !v->Core().GetSaveLoop()->Failed();
    zent::ui::SetFileDialogResponder(old);
    return r;
}

double RunExport(const std::string& args, const std::string& in, const std::string& out) {
    const std::string cmd = std::string(ZENT_EXPORT_BIN) + " -q -f " + args + " '" + in + "' '" + out + "'";
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return Seconds(t0, Clock::now());
}

bool SameFile(const std::string& a, const std::string& b) {
    return zent::test::ReadFileBytes(a) == zent::test::ReadFileBytes(b) && !zent::test::ReadFileBytes(a).empty();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    const std::string dir = zent::test::TempDir();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir));
    zent::SetPromptResponder([](const std::string& text, zent::PromptIcon, zent::PromptButtons) {
        std::fprintf(stderr, "prompt: %s\n", text.c_str());
        return zent::PromptReply::Ok;
    });
    const std::vector<Input> inputs = {
        {"320x240 MPEG-4, 100 frames", "testsrc2=size=320x240:rate=25 -frames:v 100 -c:v mpeg4 -q:v 3", "", false},
        {"320x240 MJPEG, 600 frames, clip palette", "testsrc2=size=320x240:rate=25 -frames:v 600 -c:v mjpeg -q:v 3",
         "--palette clip", true},
        {"1280x720 MJPEG, 300 frames, clip palette",
         "testsrc2=size=1280x720:rate=25 -frames:v 300 -c:v mjpeg -q:v 3", "--palette clip", true},
    };
    std::printf("%-42s %9s %9s %7s %10s %10s %s\n", "input", "program", "export", "ratio", "gap pass", "gap frames",
                "bytes");
    for (const Input& in : inputs) {
        const std::string src = dir + "/bench_in.avi", a = dir + "/bench_program.gif", b = dir + "/bench_export.gif";
        const std::string make = "ffmpeg -v error -y -f lavfi -i " + in.ffmpeg + " '" + src + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", in.name);
            return 1;
        }
        std::vector<double> program, exporter;
        double gapPass = 0, gapFrames = 0;
        bool same = true;
        // Interleaved runs: the machine's load falls on both alike.
        for (int i = 0; i < runs; ++i) {
            const ProgramRun p = RunProgram(src, a, in.clip);
            const double e = RunExport(in.exportArgs, src, b);
            if (!p.ok || e < 0) {
                std::fprintf(stderr, "%s: a save failed\n", in.name);
                return 1;
            }
            program.push_back(p.seconds);
            exporter.push_back(e);
            gapPass = std::max(gapPass, p.worstGapPass);
            gapFrames = std::max(gapFrames, p.worstGapFrames);
            same = same && SameFile(a, b);
        }
        const double mp = Median(program), me = Median(exporter);
        std::printf("%-42s %8.2fs %8.2fs %7.2f %8.0fms %8.0fms %s\n", in.name, mp, me, mp / me,
                    in.clip ? gapPass : 0.0, gapFrames, same ? "same" : "DIFFERENT");
    }
    return 0;
}
