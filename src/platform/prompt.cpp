/*
 * Passes messages, failures and busy signals to three replaceable callbacks, and counts the
 * messages so that callers can compare the count before and after a step. An empty callback is
 * allowed everywhere.
 */
#include "platform/prompt.h"

#include <atomic>
#include <utility>

namespace zent {

namespace {
// A function-local static is built on first use, so a responder can be installed even during
// static initialisation.
PromptResponder& Responder() {
    static PromptResponder r;
    return r;
}
FailureResponder& OnFailure() {
    static FailureResponder r;
    return r;
}
BusyHook& Hook() {
    static BusyHook h;
    return h;
}
std::atomic<unsigned long> g_shown{0};
}  // namespace

unsigned long PromptsShown() { return g_shown.load(); }

PromptReply Prompt(const std::string& text, PromptIcon icon, PromptButtons buttons) {
    // Counted before the responder runs, and also when none is installed.
    if (buttons == PromptButtons::Ok) ++g_shown;
    const PromptReply reply =
        Responder() ? Responder()(text, icon, buttons) : buttons == PromptButtons::YesNo ? PromptReply::No : PromptReply::Ok;
    // A question answered No is why the step stops: the user has been told.
    if (buttons == PromptButtons::YesNo && reply != PromptReply::Yes) ++g_shown;
    return reply;
}

PromptResponder SetPromptResponder(PromptResponder responder) {
    return std::exchange(Responder(), std::move(responder));
}

void PromptFailure(const std::string& text, const Status& why, PromptIcon icon) {
    // The fallback leaves the counting to Prompt, so a failure counts once either way.
    if (OnFailure()) {
        ++g_shown;
        OnFailure()(text, why);
    }
    else Prompt(text, icon, PromptButtons::Ok);
}

FailureResponder SetFailureResponder(FailureResponder responder) {
    return std::exchange(OnFailure(), std::move(responder));
}

BusyHook SetBusyHook(BusyHook hook) { return std::exchange(Hook(), std::move(hook)); }

// Nested scopes are not merged: the hook gets true, true, false, false.
BusyScope::BusyScope() {
    if (Hook()) Hook()(true);
}
BusyScope::~BusyScope() {
    if (Hook()) Hook()(false);
}

}  // namespace zent
