// The message texts the program and zent-export show, in one place: each is
// the exact Japanese text of the prompt (zent-export prints it prefixed with
// its own name). Which icon and buttons a prompt has is decided where it is
// shown.
#pragma once

namespace zent {

// Opening a file.
inline constexpr char kMsgCannotOpenFile[] = "%s を開くことができません。";  // printf format with the path
inline constexpr char kMsgUnsupportedFormat[] = "このファイル形式はサポートされていません。";
inline constexpr char kMsgFrameSizeDiffers[] = "フレームのサイズが異なります";
inline constexpr char kMsgGifNot256Colors[] = "256色以外のGIFファイルはサポートされていません。";
// The second line of kMsgCannotOpenFile when the reader has not said why.
inline constexpr char kMsgNotReadable[] = "ファイルが壊れているか、読むことのできない形式です。";
// Asked below a line naming the file.
inline constexpr char kMsgGifDamaged[] = "ファイルが壊れている可能性があります。処理を続けますか？";

// Saving.
inline constexpr char kMsgSameFile[] =
    "読み出しファイル名と書き込みファイル名が同じです。ファイル名を変更してください。";
inline constexpr char kMsgBmpOverwrite[] = "ファイルはすでに存在します。\n上書きしますか?";
inline constexpr char kMsgWriteFileOpen[] = "書き込みファイルがオープンできません";
inline constexpr char kMsgScreenTooLarge[] = "画面サイズが大き過ぎます。";
// A save that failed (a write, a frame that could not be loaded), shown by
// the program once the progress dialog has closed.
inline constexpr char kMsgSaveFailed[] = "画像の保存中にエラーが発生しました。";

}  // namespace zent
