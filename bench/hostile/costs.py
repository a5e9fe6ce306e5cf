#!/usr/bin/env python3
"""What each hostile input costs zent-export: peak resident memory (GNU
time's maximum resident set size) and wall time of --info, of the first
frame saved as a 24-bit bitmap and of the first two frames saved as a GIF,
for one or more builds side by side (say main before a change and after).

    bench/hostile/costs.py [--folder DIR] [--runs N] [--all-frames] [NAME=]BUILD ...

The inputs are made by make_inputs.py in DIR (default /tmp/zent-hostile).
Each cell is the median of N runs (default 3, runs of the builds
interleaved) as "peak MB / seconds / exit status". The goal column is
300 MB plus the output picture the run asks for (the frame's size at 24
bits for the bitmap, at 8 bits for the GIF) and 1.5 s, or a refusal
(status 2 or 3 with a reason). --all-frames adds a run saving every frame
of the GIF inputs with many frames as a GIF (the output grows with them).
Prints a Markdown table and, after it, the first line each build printed
on stderr for every refusal.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

RUNS = [
    ('info', lambda f, out: ['--info', f]),
    ('bmp', lambda f, out: ['-q', '-y', '-f', '-t', 'bmp', '--frame', '1', f, out + '.bmp']),
    ('gif', lambda f, out: ['-q', '-y', '-f', '--frames', '1-2', f, out + '.gif']),
]
ALL_FRAMES = ('gif all', lambda f, out: ['-q', '-y', '-f', f, out + '.gif'])


def extra_args(name):
    return ['--track', '100'] if name.startswith('avi_100_streams') else []


def measure(exe, args, tmp):
    timing = os.path.join(tmp, 'time')
    err = os.path.join(tmp, 'err')
    with open(err, 'wb') as e:
        rc = subprocess.run(['/usr/bin/time', '-f', '%M %e', '-o', timing, exe] + args,
                            stdout=subprocess.DEVNULL, stderr=e).returncode
    kb, secs = open(timing).read().split('\n')[-2].split()
    first = open(err, 'rb').read().decode('utf-8', 'replace').strip().split('\n')[0]
    return int(kb) / 1024, float(secs), rc, first


def frame_size(exe, path):
    r = subprocess.run([exe, '--info', path], capture_output=True, text=True)
    try:
        j = json.loads(r.stdout)
        return j['width'], j['height'], j['frames']
    except (ValueError, KeyError):
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('builds', nargs='+', help='build folders holding zent-export, each NAME=DIR or DIR')
    ap.add_argument('--folder', default='/tmp/zent-hostile')
    ap.add_argument('--runs', type=int, default=3)
    ap.add_argument('--all-frames', action='store_true')
    a = ap.parse_args()
    names = [b.split('=', 1)[0] if '=' in b else os.path.basename(os.path.normpath(b)) for b in a.builds]
    exes = [os.path.join(b.split('=', 1)[-1], 'zent-export') for b in a.builds]
    subprocess.run([sys.executable, os.path.join(HERE, 'make_inputs.py'), a.folder], check=True)
    inputs = sorted(f for f in os.listdir(a.folder) if not f.startswith('tmp_'))
    tmp = tempfile.mkdtemp(prefix='zent-costs-')
    out = os.path.join(tmp, 'o')
    head = '| input | bytes | run | ' + ' | '.join(names) + ' | goal |'
    print(head)
    print('|' + '---|' * (head.count('|') - 1))
    refusals = []
    for name in inputs:
        path = os.path.join(a.folder, name)
        size = None
        for exe in reversed(exes):
            size = size or frame_size(exe, path)
        runs = list(RUNS)
        if a.all_frames and name.startswith('gif_') and size and size[2] >= 1000:
            runs.append(ALL_FRAMES)
        for run, make in runs:
            args = make(path, out) + extra_args(name)
            samples = [[] for _ in exes]
            for _ in range(a.runs):
                for i, exe in enumerate(exes):
                    samples[i].append(measure(exe, args, tmp))
            cells = []
            for i, s in enumerate(samples):
                peak = statistics.median(x[0] for x in s)
                secs = statistics.median(x[1] for x in s)
                rc = s[-1][2]
                cells.append('%.0f MB / %.2f s / %d' % (peak, secs, rc))
                if rc not in (0,):
                    refusals.append('%s %s (%s): %s' % (name, run, names[i], s[-1][3]))
            if run == 'info' or not size:
                goal = '300 MB, 1.5 s'
            else:
                w, h = size[0], size[1]
                pic = w * h * (3 if run == 'bmp' else 1) / 2**20
                goal = '%.0f MB, 1.5 s' % (300 + pic)
            print('| %s | %d | %s | %s | %s |' % (name, os.path.getsize(path), run, ' | '.join(cells), goal))
    print()
    for r in refusals:
        print('- ' + r)


if __name__ == '__main__':
    main()
