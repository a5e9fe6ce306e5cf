// The program's resources as data: menus, strings, toolbars, accelerators and
// dialog templates (the tables live in res/*.inc).
#pragma once

#include <string>
#include <vector>

namespace zent::ui {

constexpr int kPopup = -1;  // id of a popup entry in a menu table

struct MenuItemDef {
    int depth;         // 0 top-level popup, 1 its items, 2 items of a nested popup
    int id;            // command id, 0 separator, kPopup popup
    const char* text;
};

struct StringDef {
    int id;
    const char* text;
};

struct AccelDef {
    const char* keys;  // QKeySequence portable text
    int id;
};

enum class DialogItemKind { Icon, Text, Button, DefButton };
struct DialogItemDef {
    DialogItemKind kind;
    int id;  // -1: no id
    int x, y, w, h;
    const char* text;
};
struct DialogDef {
    int id;
    const char* caption;
    int w, h;
    const DialogItemDef* items;
    size_t count;
};

// Menu table of menu id 128..132 (empty for others).
std::vector<MenuItemDef> MenuTable(int menuId);
// String-table entry ("" when there is none).
std::string LoadString(int id);
// The status-bar prompt and the tooltip of a command string.
std::string CommandPrompt(int id);
std::string CommandTooltip(int id);
// Buttons of toolbar 129 or 130; 0 is a separator.
std::vector<int> ToolBarButtons(int toolbarId);
std::vector<AccelDef> Accelerators();
// Dialog template by id (null when unknown).
const DialogDef* DialogTemplate(int id);

// The seven fields of a document template string.
struct TemplateStrings {
    std::string windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName;
};
TemplateStrings ParseTemplateString(const std::string& s);

}  // namespace zent::ui
