// Sample tables of an AVI file's streams from its index: OpenDML "indx"
// super indexes with their "ix##" chunks, else "idx1", else a scan of the
// "movi" lists. Internal to platform/avifile.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/aviparse.h"

namespace zent::avi {

// Where the RIFF walk found the parts the index readers need.
struct Layout {
    bool haveHdrl = false, haveMovi = false, haveIdx1 = false;
    uint64_t moviBase = 0;  // file offset of the first list type "movi"
    uint64_t idx1Pos = 0, idx1Size = 0;
    struct Range {
        uint64_t begin, end;  // data of one "movi" list, after its list type
    };
    std::vector<Range> movi;
};

// Fills samples, keys, dwLength and dwSuggestedBufferSize of every stream.
void BuildSampleTables(File& f, const Layout& lay);

// Stream number of a chunk id "##xx" (two decimal digits), or -1.
int StreamNumberOf(uint32_t ckid);

}  // namespace zent::avi
