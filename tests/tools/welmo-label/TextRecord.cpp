/*
 * Collects the texts that every live widget of the application shows into a file, when
 * WELMO_LABEL_TEXTS names one. recordTexts opens the file for appending and walks
 * QApplication::allWidgets, taking each widget's general texts and then the ones its class holds.
 * Writer turns each text into one tab-separated line and drops blanks and repeats. Menus and item
 * models are walked recursively: submenus through a set of menus already seen, item views through
 * their model's rows up to fixed limits. The repeat filter lasts for the whole process, so later
 * calls only add texts that no earlier call wrote.
 */
#include "tests/tools/welmo-label/TextRecord.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace welmo::label {

namespace {

// Formats and writes one record per text for a single picture; it writes to a file it neither
// opens nor closes, and recordTexts closes that file after the walk.
class Writer {
  public:
    Writer(std::FILE* file, std::string picture) : file_(file), picture_(std::move(picture)) {}

    void add(const QWidget* widget, const QString& text) {
        // Rich text, as Qt's heuristic judges it, is rendered through a QTextDocument so markup
        // never reaches the file; plain text passes through unchanged.
        QString plain = Qt::mightBeRichText(text) ? fromRichText(text) : text;
        // Empty and whitespace-only texts, such as an unset tooltip, write nothing.
        if (plain.trimmed().isEmpty()) {
            return;
        }
        // Escaping line breaks keeps each record on one line of the file.
        plain.replace('\n', "\\n");
        // The run-time class names the widget, with #objectName appended when it is set, e.g.
        // QPushButton#ok.
        QString where = widget->metaObject()->className();
        if (!widget->objectName().isEmpty()) {
            where += "#" + widget->objectName();
        }
        // Each text once per widget kind, under the first picture that showed it.
        std::string line = where.toStdString() + "\t" + plain.toStdString();
        // Function-static, so one set is shared by every Writer and every recordTexts call in the
        // process; the key leaves out the picture, so a text already written for one picture is
        // skipped for all later ones.
        static std::set<std::string> written;
        if (written.insert(line).second) {
            std::fprintf(file_, "%s\t%s\n", picture_.c_str(), line.c_str());
        }
    }

    // Records each action's texts under owner, then descends into its submenu; seen lets each menu
    // be walked once per recordTexts call, which also keeps a menu that contains itself from
    // recursing forever.
    void actions(const QWidget* owner, const QList<QAction*>& list, std::set<const QMenu*>& seen) {
        for (const QAction* a : list) {
            add(owner, a->text());
            add(owner, a->toolTip());
            add(owner, a->statusTip());
            if (!a->shortcut().isEmpty()) {
                // NativeText gives the shortcut the way the platform shows it in menus.
                add(owner, a->shortcut().toString(QKeySequence::NativeText));
            }
            if (const QMenu* sub = a->menu(); sub && seen.insert(sub).second) {
                add(sub, sub->title());
                actions(sub, sub->actions(), seen);
            }
        }
    }

    void items(const QAbstractItemView* view) {
        const QAbstractItemModel* model = view->model();
        if (!model) {
            return;
        }
        walk(view, model, QModelIndex(), 0);
    }

  private:
    static QString fromRichText(const QString& text) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }

    void walk(const QWidget* view, const QAbstractItemModel* model, const QModelIndex& parent, int depth) {
        // Each level is capped at 400 rows; columns are not capped. Depth starts at 0 and children
        // are walked only while depth < 6, so rows at depths 0 to 6 are read, seven levels in all.
        const int rows = std::min(model->rowCount(parent), 400);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < model->columnCount(parent); ++c) {
                QModelIndex index = model->index(r, c, parent);
                // Display, tooltip and accessible texts are taken from each cell; values that do
                // not convert to a string are skipped.
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)}) {
                    QVariant value = model->data(index, role);
                    if (value.canConvert<QString>()) {
                        add(view, value.toString());
                    }
                }
                if (depth < 6 && model->hasChildren(index)) {
                    walk(view, model, index, depth + 1);
                }
            }
        }
    }

    std::FILE* file_;
    std::string picture_;
};

} // namespace

void recordTexts(const std::string& picture) {
    const char* path = std::getenv("WELMO_LABEL_TEXTS");
    // Nothing is written when the variable is missing or empty, or when there is no QApplication
    // to list widgets from.
    if (!path || !*path || !QApplication::instance()) {
        return;
    }
    // Append mode lets every picture of a run add to one file; if the file cannot be opened, the
    // call returns without writing.
    std::FILE* file = std::fopen(path, "a");
    if (!file) {
        return;
    }
    Writer out(file, picture);
    // Shared by the walk of each widget's actions and by menus met directly in allWidgets, so a
    // menu reached both ways is recorded once.
    std::set<const QMenu*> seen;
    // allWidgets includes hidden and parentless widgets, so menus and windows that are not on
    // screen are recorded too.
    for (const QWidget* w : QApplication::allWidgets()) {
        out.add(w, w->windowTitle());
        out.add(w, w->toolTip());
        out.add(w, w->accessibleName());
        out.add(w, w->accessibleDescription());
        out.add(w, w->statusTip());
        out.add(w, w->whatsThis());
        // Only the first matching class adds its own texts; none of the classes in this chain
        // derives from another.
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            out.add(w, label->text());
        } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
            out.add(w, button->text());
        } else if (auto* line = qobject_cast<const QLineEdit*>(w)) {
            out.add(w, line->text());
            out.add(w, line->placeholderText());
        } else if (auto* box = qobject_cast<const QComboBox*>(w)) {
            for (int i = 0; i < box->count(); ++i) {
                out.add(w, box->itemText(i));
            }
        } else if (auto* text = qobject_cast<const QTextEdit*>(w)) {
            out.add(w, text->toPlainText());
            out.add(w, text->placeholderText());
        } else if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
            out.add(w, plain->placeholderText());
        } else if (auto* tabs = qobject_cast<const QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                out.add(w, tabs->tabText(i));
                out.add(w, tabs->tabToolTip(i));
            }
        } else if (auto* group = qobject_cast<const QGroupBox*>(w)) {
            out.add(w, group->title());
        } else if (auto* view = qobject_cast<const QAbstractItemView*>(w)) {
            out.items(view);
        }
        // A menu records its title and actions once; any other widget records the actions attached
        // to it.
        if (auto* menu = qobject_cast<const QMenu*>(w)) {
            if (seen.insert(menu).second) {
                out.add(w, menu->title());
                out.actions(w, menu->actions(), seen);
            }
        } else {
            out.actions(w, w->actions(), seen);
        }
    }
    std::fclose(file);
}

} // namespace welmo::label
