/*
 * Writes text lines to standard output or to a replaceable sink, and renders strings in a quoted,
 * escaped form for debugging. The sink sits behind a shared pointer guarded by one mutex. print
 * copies that pointer under the lock and calls the sink unlocked, so setConsoleSink can swap it
 * while an earlier sink is still running.
 */
#include "foundation/Console.h"

#include <QList>
#include <cstdio>
#include <memory>
#include <mutex>

namespace foundation {

namespace {

std::mutex gMutex;
// An empty pointer means lines go to stdout.
std::shared_ptr<const std::function<void(const QString&)>> gSink;

}  // namespace

void print(const QString& line) {
    std::unique_lock lock(gMutex);
    if (gSink) {
        // Called outside the lock, so a sink may print or change the sink itself.
        const auto sink = gSink;
        lock.unlock();
        (*sink)(line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    // Without a sink, the line is written as UTF-8 bytes plus a newline and flushed at once.
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString debugDescription(const QString& value) {
    QString out = QStringLiteral("\"");
    // Iterating code points keeps a surrogate pair whole, so a character outside the BMP is copied
    // as one unit instead of two halves.
    for (const char32_t c : value.toUcs4()) {
        switch (c) {
            case U'"':
                out += QStringLiteral("\\\"");
                break;
            case U'\\':
                out += QStringLiteral("\\\\");
                break;
            case U'\n':
                out += QStringLiteral("\\n");
                break;
            case U'\r':
                out += QStringLiteral("\\r");
                break;
            case U'\t':
                out += QStringLiteral("\\t");
                break;
            default:
                if (QChar::category(c) == QChar::Other_Control) {
                    out += QStringLiteral("\\u{%1}").arg(uint(c), 0, 16);
                } else {
                    out += QString::fromUcs4(&c, 1);
                }
        }
    }
    out += u'"';
    return out;
}

void debugPrint(const QString& value) {
    print(debugDescription(value));
}

void setConsoleSink(std::function<void(const QString& line)> sink) {
    std::lock_guard lock(gMutex);
    // An empty function clears the sink and sends print back to stdout.
    gSink = sink ? std::make_shared<const std::function<void(const QString&)>>(std::move(sink))
                 : nullptr;
}

}  // namespace foundation
