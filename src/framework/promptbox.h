// The program's answer to Prompt(): a message box with the caption "Zent".
#pragma once

#include "platform/prompt.h"

namespace zent::ui {

// Shows text in a QMessageBox with the icon and buttons asked for.
PromptReply MessageBoxPrompt(const std::string& text, PromptIcon icon, PromptButtons buttons);
// A failure as the program shows it: the program's text, a blank line, and
// why (the path, what failed, the system's reason).
std::string FailureText(const std::string& text, const Status& why);
// Installs MessageBoxPrompt as the prompt responder, and a failure
// responder that prompts FailureText through it.
void InstallMessageBoxPrompt();

}  // namespace zent::ui
