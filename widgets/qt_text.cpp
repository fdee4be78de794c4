/*
 * Converts UTF-8 strings for Qt; each carriage return becomes its own line feed in messages.
 */
#include "widgets/qt_text.h"

namespace drovask {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QString MessageText(const std::string& text) {
    QString result = Text(text);
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

}  // namespace drovask
