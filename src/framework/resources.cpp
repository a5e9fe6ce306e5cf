/*
 * Serves lookups over constant tables that are compiled in through the includes below. Menus,
 * toolbars, accelerators and strings are handed out as copies, while a dialog template is a
 * pointer into the table itself. An unknown id gives an empty result or null, not an error.
 */
#include "framework/resources.h"

#include <iterator>

namespace zent::ui {

namespace {
#include "res/dialogs.inc"
#include "res/menus.inc"
#include "res/strings.inc"
#include "res/toolbars.inc"

// N is deduced from the array, so a table can grow without a count to update.
template <size_t N>
std::vector<MenuItemDef> ToVector(const MenuItemDef (&a)[N]) {
    return std::vector<MenuItemDef>(std::begin(a), std::end(a));
}

}  // namespace

std::vector<MenuItemDef> MenuTable(int menuId) {
    switch (menuId) {
    case 128: return ToVector(kMenu128);
    case 129: return ToVector(kMenu129);
    case 130: return ToVector(kMenu130);
    case 131: return ToVector(kMenu131);
    case 132: return ToVector(kMenu132);
    default: return {};
    }
}

std::string LoadString(int id) {
    for (const StringDef& s : kStrings)
        if (s.id == id) return s.text;
    return {};
}

// The prompt is the part before the first newline and the tooltip the part after it: "Open a
// file\nOpen" splits into "Open a file" and "Open". Without a newline the whole string is the
// prompt and the tooltip is empty.
std::string CommandPrompt(int id) {
    std::string s = LoadString(id);
    return s.substr(0, s.find('\n'));
}

std::string CommandTooltip(int id) {
    std::string s = LoadString(id);
    size_t nl = s.find('\n');
    return nl == std::string::npos ? std::string() : s.substr(nl + 1);
}

std::vector<int> ToolBarButtons(int toolbarId) {
    if (toolbarId == 129) return std::vector<int>(std::begin(kToolBar129), std::end(kToolBar129));
    if (toolbarId == 130) return std::vector<int>(std::begin(kToolBar130), std::end(kToolBar130));
    return {};
}

std::vector<AccelDef> Accelerators() { return std::vector<AccelDef>(std::begin(kAccel128), std::end(kAccel128)); }

const DialogDef* DialogTemplate(int id) { return id == 100 ? &kDialog100 : nullptr; }

// Fields are separated by newlines and may be empty: "a\n\nb" gives "a", "", "b" and four more
// empty fields. Text after a seventh newline is ignored.
TemplateStrings ParseTemplateString(const std::string& s) {
    std::string f[7];
    size_t start = 0;
    for (int i = 0; i < 7; ++i) {
        size_t nl = s.find('\n', start);
        f[i] = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return {f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
}

}  // namespace zent::ui
