// The program's answer to Prompt(): a message box with the caption "Zent".
#pragma once

#include "platform/prompt.h"

namespace zent::ui {

// Shows text in a QMessageBox with the icon and buttons asked for.
PromptReply MessageBoxPrompt(const std::string& text, PromptIcon icon, PromptButtons buttons);
// Installs MessageBoxPrompt as the prompt responder.
void InstallMessageBoxPrompt();

}  // namespace zent::ui
