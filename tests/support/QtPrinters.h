// Readable GoogleTest failure messages for Qt values.
#pragma once

#include <QString>
#include <ostream>

inline void PrintTo(const QString& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}
