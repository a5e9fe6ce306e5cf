// The document type a path picks, the rule the program's templates and
// zent-export share.
#include <gtest/gtest.h>

#include "docs/doctypes.h"

namespace zent {
namespace {

TEST(DocTypes, TheExtensionOfTheLastComponentPicksTheType) {
    const struct {
        const char* path;
        DocType type;
        const char* ext;
    } cases[] = {
        {"clip.avi", DocType::Avi, ".avi"},
        {"/a/b/ANIM.GIF", DocType::Gif, ".gif"},
        {"pic.Bmp", DocType::Bmp, ".bmp"},
        {"movie.mov", DocType::Movie, ".mov"},
        {"photo.jpeg", DocType::Movie, ".jpeg"},  // any other extension goes to the movie type
        {"noext", DocType::Movie, ""},
        {"dir.gif/file", DocType::Movie, ""},     // a dot in a folder name is no extension
        {"walk.cycle.avi", DocType::Avi, ".avi"},
        {".gif", DocType::Gif, ".gif"},
        {"", DocType::Movie, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DocTypeForPath(c.path), c.type);
        EXPECT_EQ(LowerExtension(c.path), c.ext);
    }
}

}  // namespace
}  // namespace zent
