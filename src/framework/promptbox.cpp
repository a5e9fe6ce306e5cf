/*
 * Turns prompt requests into modal Qt message boxes and hands back the user's choice. Once
 * InstallMessageBoxPrompt has registered both responders, a failure is flattened by FailureText
 * into one string and then takes the same route as an ordinary prompt. Each box lives on the stack
 * for one call, so nothing is kept between prompts.
 */
#include "framework/promptbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "framework/dialogowner.h"
#include "framework/dialogunits.h"

namespace zent::ui {

namespace {

QMessageBox::Icon QtIcon(PromptIcon icon) {
    switch (icon) {
    case PromptIcon::Warning:
    case PromptIcon::Exclamation: return QMessageBox::Warning;  // one triangle icon for both
    case PromptIcon::Question: return QMessageBox::Question;
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

PromptReply MessageBoxPrompt(const std::string& text, PromptIcon icon, PromptButtons buttons) {
    QMessageBox box(QtIcon(icon), QStringLiteral("Zent"), QString::fromStdString(text), QMessageBox::NoButton,
                    DialogOwner());
    box.setFont(DialogFont());
    if (buttons == PromptButtons::YesNo) {
        // These are custom buttons added by role, so the answer is read from clickedButton()
        // rather than from the value exec() returns.
        QPushButton* yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        box.exec();
        // Escape maps to the No button, and whatever is not an explicit Yes counts as No.
        return box.clickedButton() == yes ? PromptReply::Yes : PromptReply::No;
    }
    QPushButton* ok = box.addButton(QString::fromUtf8(kTextOk), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return PromptReply::Ok;
}

std::string FailureText(const std::string& text, const Status& why) {
    // A status that is Ok leaves the text as it is, without trailing blank lines.
    return why.Ok() ? text : text + "\n\n" + why.Text();
}

void InstallMessageBoxPrompt() {
    SetPromptResponder(&MessageBoxPrompt);
    SetFailureResponder([](const std::string& text, const Status& why) {
        // Through Prompt, so that whichever responder is installed shows it.
        Prompt(FailureText(text, why), PromptIcon::Warning, PromptButtons::Ok);
    });
}

}  // namespace zent::ui
