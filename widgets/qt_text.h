#pragma once
// The program's texts (UTF-8 std::string) as the widgets show them.
#include <QString>
#include <string>

namespace drovask {

QString Text(const std::string& text);

// A message text for a box: the language file breaks its lines with carriage returns.
QString MessageText(const std::string& text);

}  // namespace drovask
