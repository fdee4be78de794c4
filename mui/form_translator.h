#pragma once
// The form translator: puts the texts of the chosen language into a window's widgets,
// each found under a key formed from the widget's objectName ("btnStart",
// "btnStart.hint", "cbPattern[3]", "sdImage.filter", ...).
#include <QString>
#include <functional>
#include <string>

class QObject;
class QWidget;

namespace drovask {

class TDict;

class TMUI {
  public:
    // Widgets whose "tag" property equals this are left alone; 0 leaves none alone.
    int IgnoreTag = 0;
    // Not owned; without one every text keeps its default.
    const TDict* Dictionary = nullptr;
    // Asked before each widget (and the window itself) is translated; setting process
    // to false leaves it untouched.
    std::function<void(TMUI& sender, QObject* component, bool& process)> OnComponentTranslate;
    // Told of every lookup of every form translator with the default it passes, as
    // the window is being translated (the key list of the windows is taken so).
    using TLookupListener =
        std::function<void(const std::string& key, const std::string& defaultText)>;
    static void SetLookupListener(TLookupListener listener);

    // The dictionary's text for key; without a dictionary the default, or the key
    // itself when the default is empty.
    std::string Translate(const std::string& key, const std::string& defaultText) const;
    QString Translate(const std::string& key, const QString& defaultText) const;

    // Applies prefix + ".font", ".font.size" and ".font.charset" to the widget's font.
    void TranslateFont(const std::string& prefix, QWidget* widget) const;
    void TranslateHint(QWidget* widget) const;
    // Translates the window, then every widget it holds in the order of creation.
    void TranslateForm(QWidget* form);

  private:
    void TranslateComponent(QObject* component);
};

// Translates a window with the program's dictionary: what a dialog calls in its
// constructor, before it fills its controls, so that it speaks the window's language.
void TranslateWindow(QWidget* window);

}  // namespace drovask
