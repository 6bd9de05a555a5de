// Diagnostic lines for the console (standard output), which tests can capture.
#pragma once

#include <QString>
#include <functional>

namespace foundation {

// One console line on standard output, as it stands.
void print(const QString& line);
// One console line holding `value` in its quoted debug form: in double quotes, with \" \\ \n \r \t
// and other control characters escaped (\u{1b}).
void debugPrint(const QString& value);
QString debugDescription(const QString& value);
// Tests capture the lines instead (nullptr restores standard output). Thread-safe.
void setConsoleSink(std::function<void(const QString& line)> sink);

}  // namespace foundation
