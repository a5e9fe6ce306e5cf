#include "framework/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>

namespace zent::ui {

namespace {

// Qt texts that Debian's qtbase_ja lacks: the file dialog's "Type" column
// (Qt 6 moved it to a context the catalogue does not have yet) and the print
// dialog's page range and two-sided printing.
class CMissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        struct Text {
            const char* context;
            const char* source;
            const char* japanese;
        };
        static constexpr Text kTexts[] = {
            {"QAbstractFileIconProvider", "Folder", "フォルダー"},
            {"QAbstractFileIconProvider", "Drive", "ドライブ"},
            {"QAbstractFileIconProvider", "File", "ファイル"},
            {"QAbstractFileIconProvider", "%1 File", "%1 ファイル"},
            {"QAbstractFileIconProvider", "Shortcut", "ショートカット"},
            {"QAbstractFileIconProvider", "Unknown", "不明"},
            {"QPrintSettingsOutput", "Pages", "ページ指定"},
            {"QPrintSettingsOutput",
             "Specify pages or ranges separated by commas. Ranges are specified by two numbers separated by a hyphen. "
             "E.g: 3,5-7,9 prints pages 3, 5, 6, 7 and 9.",
             "印刷するページまたは範囲をカンマで区切って指定します。範囲はハイフンでつないだ 2 つの数字で指定します。"
             "例: 3,5-7,9 は 3、5、6、7、9 ページを印刷します。"},
            {"QPrintSettingsOutput", "Double Sided Printing", "両面印刷"},
            {"QPrintSettingsOutput", "Off", "オフ"},
            {"QPrintSettingsOutput", "Long side binding", "長辺とじ"},
            {"QPrintSettingsOutput", "Short side binding", "短辺とじ"},
        };
        if (!context || !source) return {};
        for (const Text& t : kTexts)
            if (!std::strcmp(context, t.context) && !std::strcmp(source, t.source)) return QString::fromUtf8(t.japanese);
        return {};
    }
};

}  // namespace

QString QtTranslationsPath() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool InstallQtTranslations() {
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // One catalogue for the whole run: a second call installs nothing more.
    static QTranslator* translator = nullptr;
    if (translator) return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QStringLiteral("qtbase_ja"), QtTranslationsPath())) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    // Installed last, asked first; it answers only what the catalogue lacks.
    QCoreApplication::installTranslator(new CMissingQtTexts(QCoreApplication::instance()));
    translator = t;
    return true;
}

}  // namespace zent::ui
