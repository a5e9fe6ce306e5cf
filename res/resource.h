// Command, control, template and timer ids shared by the program, the core and
// zent-export.
#pragma once

namespace zent::id {

// Templates / menus / icons / toolbars.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDR_MOVIETYPE = 129;
constexpr int IDR_AVITYPE = 130;
constexpr int IDR_GIFTYPE = 131;
constexpr int IDR_BMPTYPE = 132;
constexpr int IDR_PLAYBAR = 129;   // playback toolbar
constexpr int IDR_TOOLBAR = 130;   // main toolbar

// The program's commands.
constexpr int ID_NEXT_FRAME = 32771;
constexpr int ID_PREV_FRAME = 32772;
constexpr int ID_PLAY = 32773;
constexpr int ID_STOP = 32774;
constexpr int ID_FIRST_FRAME = 32780;
constexpr int ID_NEXT_TRACK = 32786;
constexpr int ID_PREV_TRACK = 32787;
constexpr int ID_SAVE_IMAGE = 32788;
constexpr int ID_LAST_FRAME = 32789;
constexpr int ID_GLASS = 32796;
constexpr int ID_INVERT = 32798;
constexpr int ID_SAVE_SETTINGS = 32800;
constexpr int ID_REPEAT = 32803;
constexpr int ID_ZOOM_100 = 32805;
constexpr int ID_ZOOM_50 = 32808;
constexpr int ID_ZOOM_75 = 32809;
constexpr int ID_ZOOM_150 = 32810;
constexpr int ID_ZOOM_200 = 32811;

// Status panes.
constexpr int ID_INDICATOR_SIZE = 101;
constexpr int ID_INDICATOR_FRAME = 102;

// Framework commands.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_CLOSE = 57602;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_FILE_PRINT_DIRECT = 57608;
constexpr int ID_FILE_PRINT_PREVIEW = 57609;
constexpr int ID_FILE_MRU_FILE1 = 57616;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_WINDOW_ARRANGE = 57649;
constexpr int ID_WINDOW_CASCADE = 57650;
constexpr int ID_WINDOW_TILE_HORZ = 57651;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_HELP_INDEX = 57670;
constexpr int ID_NEXT_PANE = 57680;
constexpr int ID_PREV_PANE = 57681;
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;

// Prompts of the system-menu commands and of the Window menu's list of windows.
constexpr int IDS_SCSIZE = 61184;
constexpr int IDS_SCMOVE = 61185;
constexpr int IDS_SCMINIMIZE = 61186;
constexpr int IDS_SCMAXIMIZE = 61187;
constexpr int IDS_SCNEXTWINDOW = 61188;
constexpr int IDS_SCPREVWINDOW = 61189;
constexpr int IDS_SCCLOSE = 61190;
constexpr int IDS_SCRESTORE = 61202;
constexpr int IDS_SCTASKLIST = 61203;
constexpr int IDS_MDICHILD = 61215;

// Timers of the views.
constexpr int ID_TIMER_PLAY = 103;
constexpr int ID_TIMER_GIFSAVE = 104;

// Scroll-bar codes of a horizontal scroll message.
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_LEFT = 6;
constexpr int SB_RIGHT = 7;
constexpr int SB_ENDSCROLL = 8;

}  // namespace zent::id
