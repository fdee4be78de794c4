#pragma once
// The command-line switch parser: "/NAME", "/NAME:value" or "/NAME=value", one
// argument per switch, names compared without regard to letter case.
#include <optional>
#include <string>
#include <vector>

namespace drovask {

// The text without blanks at either end (TrimBlanks), as switch values are read.
std::string TrimSwitchText(const std::string& text);

// A switch's value as an integer: an optional sign, then decimal digits or hexadecimal
// digits after "$" or "0x", blanks around it ignored, within the range of int; nothing
// for any other text.
std::optional<int> SwitchIntValue(const std::string& value);

class TSwitches {
  public:
    TSwitches() = default;
    // Arguments as the process received them, without the program (argv[1] on).
    explicit TSwitches(std::vector<std::string> arguments);

    // Splits a command line at blanks and control characters outside double quotes
    // and removes the quotes wherever they stand.
    static std::vector<std::string> SplitCommandLine(const std::string& commandLine);

    // The value of the n-th occurrence (from 1), empty for a bare switch.
    std::optional<std::string> FindSwitch(const std::string& name, int n = 1) const;
    // The default also when the value is not an integer (see SwitchIntValue).
    int SwitchInt(const std::string& name, int n, int defaultValue) const;
    std::string SwitchText(const std::string& name, int n, const std::string& defaultValue) const;
    bool SwitchPresent(const std::string& name, int n = 1) const;

    const std::vector<std::string>& Arguments() const { return m_arguments; }

  private:
    std::vector<std::string> m_arguments;
};

}  // namespace drovask
