// Message boxes without a window system: one call (text, icon, buttons ->
// reply) answered by a replaceable responder. The program installs a dialog
// one, zent-export a terminal one, tests a scripted one.
#pragma once

#include <functional>
#include <string>

#include "platform/status.h"

namespace zent {

enum class PromptIcon { None, Warning, Exclamation, Question, Information };
enum class PromptButtons { Ok, YesNo };
enum class PromptReply { Ok, Yes, No };

using PromptResponder = std::function<PromptReply(const std::string& text, PromptIcon, PromptButtons)>;

// Shows the message through the installed responder. With none installed the
// answer is Ok, or No for a question.
PromptReply Prompt(const std::string& text, PromptIcon icon = PromptIcon::None,
                   PromptButtons buttons = PromptButtons::Ok);

// Installs a responder and returns the previous one.
PromptResponder SetPromptResponder(PromptResponder responder);

// How many messages (prompts with an OK button alone, and failures) have been
// shown so far, and questions answered No (the answer is why a step stopped;
// questions answered Yes are not counted): a caller that must say something
// when no step on the way did compares it before and after.
unsigned long PromptsShown();

// A failure the user is told of: the program's own text and the reason the
// failed step returned. An installed failure responder (zent-export's: one
// line with both) gets the two; without one the text alone is shown through
// Prompt, with the icon given.
using FailureResponder = std::function<void(const std::string& text, const Status& why)>;
void PromptFailure(const std::string& text, const Status& why, PromptIcon icon = PromptIcon::Warning);
FailureResponder SetFailureResponder(FailureResponder responder);

// Long work (building an optimal palette) tells the interface it is busy; the
// program shows the wait cursor.
using BusyHook = std::function<void(bool busy)>;
BusyHook SetBusyHook(BusyHook hook);
class BusyScope {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

}  // namespace zent
