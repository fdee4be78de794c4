// How the kinds of components of a language file meet the widgets of this program:
//
//   kind               widget                                keys (N = objectName)
//   push button        QPushButton                           font, hint, N (text)
//   label              QLabel                                font, hint, N (text)
//   check box          QCheckBox                             font, hint, N (text)
//   radio button       QRadioButton                          font, hint, N (text)
//   speed button       QToolButton                           font, hint, N (text)
//   shape              QFrame named "sh..." (legend colours)  hint
//   scroll box         QScrollArea                           font, hint
//   rich edit          QTextEdit (the log)                   font, hint
//   track bar          QSlider                               hint
//   progress bar       QProgressBar                          hint
//   spin edit          QAbstractSpinBox                      font, hint
//   open/save dialog   QFileDialog                           N.title, N.filter
//   combo box          QComboBox                             font, hint, N[i] every item
//   page control       QTabWidget, named QStackedWidget      font, hint
//   tab sheet          a page of a QStackedWidget (also      font, hint, N: the tab's text
//                      inside a QTabWidget)                  (the page's windowTitle when
//                                                            the stack has no tabs)
//   list view          QAbstractItemView                     font, hint, N.columns[i],
//                                                            N.items[i], N.items[i].subitems[j]
//   window             the window itself; a QDialog it owns  font, hint, N (title)
//   frame, panel       plain QFrame or QWidget               font, hint (they show no text)
//   group box          QGroupBox                             font, hint, N (title)
//
// Font is N.font (face), N.font.size (points, a whole number) and N.font.charset (a
// Windows character set number: accepted, and without effect, since Qt fonts cover
// every script; it only names the code page of an older 8-bit file).
//
// Qt creates file dialogs on demand, so the window holds QFileDialog objects named
// like the dialogs (odImage, sdImage) that keep their title and filters. A filter is
// written as Qt's name filters separated by "|": "Images (*.img)|All files (*)".
//
// The walk: every object of the window, depth first in the order of creation, but
// not into dialogs (a window of its own) and not translating Qt's own parts (objects
// without a name or named "qt_..."). A widget without a hint and without a ".hint"
// entry keeps its empty hint: Qt would show the key as a tool tip everywhere.
#include "mui/form_translator.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVariant>
#include <charconv>
#include <optional>
#include <vector>

#include "mui/dict.h"
#include "mui/program_dictionary.h"

namespace drovask {

namespace {

// A pattern part of a filter value: "*.mbr", "*.img;*.bin", "*".
bool IsPattern(const QString& part) {
    return !part.contains(u'(') && part.contains(u'*') && !part.trimmed().contains(u' ');
}

// The name filters of a filter value: Qt's own ("Images (*.img)|All files (*)"), or
// descriptions each followed by its patterns ("Images|*.img|All files|*"), or a mix.
QStringList NameFiltersOf(const QString& value) {
    const QStringList parts = value.split(u'|', Qt::SkipEmptyParts);
    QStringList filters;
    for (int i = 0; i < parts.size(); ++i) {
        if (!IsPattern(parts[i]) && i + 1 < parts.size() && IsPattern(parts[i + 1])) {
            QString patterns = parts[i + 1].trimmed();
            patterns.replace(u';', u' ');
            filters << parts[i].trimmed() + QStringLiteral(" (") + patterns + u')';
            ++i;
        } else {
            filters << parts[i];
        }
    }
    return filters;
}

enum class TKind {
    None,
    Button,  // push, check, radio and tool buttons: text
    Label,
    Shape,
    ScrollBox,
    RichEdit,
    HintOnly,  // track bar, progress bar
    SpinEdit,
    FileDialog,
    ComboBox,
    PageControl,
    TabSheet,
    ListView,
    Window,
    Panel,
    GroupBox,
};

std::string Utf8(const QString& text) {
    return text.toStdString();
}

// Widget texts break lines with LF, language texts with CR.
QString WidgetText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

std::string LanguageText(const QString& text) {
    QString result = text;
    result.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return Utf8(result);
}

bool IsQtPart(const QObject* object) {
    const QString name = object->objectName();
    return name.isEmpty() || name.startsWith(QLatin1String("qt_"));
}

// The stack that holds page as one of its pages, if any.
QStackedWidget* PageStack(const QObject* object) {
    auto* widget = qobject_cast<const QWidget*>(object);
    auto* stack = widget ? qobject_cast<QStackedWidget*>(widget->parentWidget()) : nullptr;
    return stack && stack->indexOf(const_cast<QWidget*>(widget)) >= 0 ? stack : nullptr;
}

QTabWidget* TabsOf(QStackedWidget* stack) {
    return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

TKind KindOf(QObject* object) {
    if (qobject_cast<QAbstractButton*>(object))
        return qobject_cast<QPushButton*>(object) || qobject_cast<QCheckBox*>(object) ||
                       qobject_cast<QRadioButton*>(object) || qobject_cast<QToolButton*>(object)
                   ? TKind::Button
                   : TKind::None;
    if (qobject_cast<QLabel*>(object))
        return TKind::Label;
    if (qobject_cast<QFileDialog*>(object))
        return TKind::FileDialog;
    if (qobject_cast<QDialog*>(object))
        return TKind::Window;
    if (qobject_cast<QComboBox*>(object))
        return TKind::ComboBox;
    if (qobject_cast<QGroupBox*>(object))
        return TKind::GroupBox;
    if (qobject_cast<QTabWidget*>(object) || qobject_cast<QStackedWidget*>(object))
        return TKind::PageControl;
    if (PageStack(object))
        return TKind::TabSheet;
    if (qobject_cast<QScrollArea*>(object))
        return TKind::ScrollBox;
    if (qobject_cast<QTextEdit*>(object))
        return TKind::RichEdit;
    if (qobject_cast<QAbstractItemView*>(object))
        return TKind::ListView;
    if (qobject_cast<QSlider*>(object) || qobject_cast<QProgressBar*>(object))
        return TKind::HintOnly;
    if (qobject_cast<QAbstractSpinBox*>(object))
        return TKind::SpinEdit;
    const QMetaObject* meta = object->metaObject();
    if (meta == &QFrame::staticMetaObject)
        return object->objectName().startsWith(QLatin1String("sh")) ? TKind::Shape : TKind::Panel;
    if (meta == &QWidget::staticMetaObject)
        return TKind::Panel;
    return TKind::None;
}

bool HasFont(TKind kind) {
    switch (kind) {
        case TKind::Shape:
        case TKind::HintOnly:
        case TKind::FileDialog:
        case TKind::None:
            return false;
        default:
            return true;
    }
}

bool HasHint(TKind kind) {
    return kind != TKind::FileDialog && kind != TKind::None;
}

std::optional<int> WholeNumber(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Every object of the window in the order of creation, not into other windows.
void CollectComponents(QObject* parent, std::vector<QObject*>& components) {
    for (QObject* child : parent->children()) {
        components.push_back(child);
        if (!qobject_cast<QDialog*>(child))
            CollectComponents(child, components);
    }
}

TMUI::TLookupListener& LookupListener() {
    static TMUI::TLookupListener listener;
    return listener;
}

}  // namespace

void TMUI::SetLookupListener(TLookupListener listener) {
    LookupListener() = std::move(listener);
}

std::string TMUI::Translate(const std::string& key, const std::string& defaultText) const {
    if (LookupListener())
        LookupListener()(key, defaultText);
    if (Dictionary)
        return Dictionary->TranslateText(key, defaultText);
    return defaultText.empty() ? key : defaultText;
}

QString TMUI::Translate(const std::string& key, const QString& defaultText) const {
    return WidgetText(Translate(key, LanguageText(defaultText)));
}

void TMUI::TranslateFont(const std::string& prefix, QWidget* widget) const {
    QFont font = widget->font();
    const QString face = Translate(prefix + ".font", font.family());
    bool changed = face != font.family();
    if (changed)
        font.setFamily(face);
    const auto size = WholeNumber(Translate(prefix + ".font.size", std::string()));
    if (size && *size > 0 && *size != font.pointSize()) {
        font.setPointSize(*size);
        changed = true;
    }
    (void)Translate(prefix + ".font.charset", std::string());  // accepted, see the top
    if (changed)
        widget->setFont(font);
}

void TMUI::TranslateHint(QWidget* widget) const {
    const std::string key = Utf8(widget->objectName()) + ".hint";
    const QString hint = widget->toolTip();
    const QString text = Translate(key, hint);
    if (hint.isEmpty() && text == QString::fromStdString(key))
        return;  // no hint and no entry: no tool tip
    widget->setToolTip(text);
}

void TMUI::TranslateForm(QWidget* form) {
    if (!form)
        return;
    bool process = true;
    if (OnComponentTranslate)
        OnComponentTranslate(*this, form, process);
    if (process) {
        const std::string name = Utf8(form->objectName());
        TranslateFont(name, form);
        TranslateHint(form);
        form->setWindowTitle(Translate(name, form->windowTitle()));
    }
    std::vector<QObject*> components;
    CollectComponents(form, components);
    for (QObject* component : components) {
        if (IsQtPart(component))
            continue;
        if (IgnoreTag != 0 && component->property("tag").toInt() == IgnoreTag)
            continue;
        process = true;
        if (OnComponentTranslate)
            OnComponentTranslate(*this, component, process);
        if (process)
            TranslateComponent(component);
    }
}

void TMUI::TranslateComponent(QObject* component) {
    const TKind kind = KindOf(component);
    if (kind == TKind::None)
        return;
    const std::string name = Utf8(component->objectName());
    auto* widget = qobject_cast<QWidget*>(component);
    if (HasFont(kind))
        TranslateFont(name, widget);
    if (HasHint(kind))
        TranslateHint(widget);

    switch (kind) {
        case TKind::Button: {
            auto* button = static_cast<QAbstractButton*>(widget);
            button->setText(Translate(name, button->text()));
            break;
        }
        case TKind::Label: {
            auto* label = static_cast<QLabel*>(widget);
            label->setText(Translate(name, label->text()));
            break;
        }
        case TKind::GroupBox: {
            auto* box = static_cast<QGroupBox*>(widget);
            box->setTitle(Translate(name, box->title()));
            break;
        }
        case TKind::Window:
            widget->setWindowTitle(Translate(name, widget->windowTitle()));
            break;
        case TKind::TabSheet: {
            QStackedWidget* stack = PageStack(widget);
            if (QTabWidget* tabs = TabsOf(stack)) {
                const int index = tabs->indexOf(widget);
                tabs->setTabText(index, Translate(name, tabs->tabText(index)));
            } else {
                widget->setWindowTitle(Translate(name, widget->windowTitle()));
            }
            break;
        }
        case TKind::FileDialog: {
            auto* dialog = static_cast<QFileDialog*>(widget);
            const int selected = dialog->nameFilters().indexOf(dialog->selectedNameFilter());
            dialog->setWindowTitle(Translate(name + ".title", dialog->windowTitle()));
            const QString filter = Translate(name + ".filter", dialog->nameFilters().join(u'|'));
            const QStringList filters = NameFiltersOf(filter);
            dialog->setNameFilters(filters);
            if (selected >= 0 && selected < filters.size())
                dialog->selectNameFilter(filters[selected]);
            break;
        }
        case TKind::ComboBox: {
            auto* combo = static_cast<QComboBox*>(widget);
            const int selected = combo->currentIndex();
            for (int i = 0; i < combo->count(); ++i)
                combo->setItemText(
                    i, Translate(name + "[" + std::to_string(i) + "]", combo->itemText(i)));
            combo->setCurrentIndex(selected);
            break;
        }
        case TKind::ListView: {
            QAbstractItemModel* model = static_cast<QAbstractItemView*>(widget)->model();
            if (!model)
                break;
            for (int column = 0; column < model->columnCount(); ++column) {
                const QString caption = model->headerData(column, Qt::Horizontal).toString();
                model->setHeaderData(
                    column, Qt::Horizontal,
                    Translate(name + ".columns[" + std::to_string(column) + "]", caption));
            }
            for (int row = 0; row < model->rowCount(); ++row) {
                const std::string item = name + ".items[" + std::to_string(row) + "]";
                for (int column = 0; column < model->columnCount(); ++column) {
                    const QModelIndex index = model->index(row, column);
                    const std::string key =
                        column == 0 ? item : item + ".subitems[" + std::to_string(column - 1) + "]";
                    model->setData(index, Translate(key, index.data().toString()));
                }
            }
            break;
        }
        default:
            break;  // font and hint only
    }
}

void TranslateWindow(QWidget* window) {
    const std::shared_ptr<const TDict> dictionary = ProgramDictionary();
    TMUI mui;
    mui.Dictionary = dictionary.get();
    mui.TranslateForm(window);
}

}  // namespace drovask
