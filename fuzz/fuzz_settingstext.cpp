// Settings file text through the line reader, the line replacement and the
// whole-number rule. The first byte picks a line, the rest is the text.
#include "settings/core/SettingsText.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A broken rule names its line and ends the run, so that libFuzzer keeps the input.
void fail(int line)
{
    std::fprintf(stderr, "rule broken at %s:%d\n", __FILE__, line);
    std::abort();
}
#define check(condition) ((condition) ? void() : fail(__LINE__))

qsizetype breaks(QByteArrayView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            ++n;
            ++i;
        }
    }
    return n;
}

// The whole-number rule checked against the standard library's conversions.
std::optional<qint32> expectedInteger(QByteArrayView text)
{
    while (text.startsWith(' '))
        text = text.sliced(1);
    const auto allOf = [](QByteArrayView digits, int base) {
        for (char c : digits) {
            const bool decimal = c >= '0' && c <= '9';
            const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!decimal && !(base == 16 && hex))
                return false;
        }
        return !digits.isEmpty();
    };
    QByteArrayView hex;
    if (text.startsWith("0x") || text.startsWith("0X"))
        hex = text.sliced(2);
    else if (text.startsWith('$') || text.startsWith('x') || text.startsWith('X'))
        hex = text.sliced(1);
    else {
        const bool hasSign = text.startsWith('+') || text.startsWith('-');
        const QByteArrayView digits = text.sliced(hasSign ? 1 : 0);
        if (!allOf(digits, 10))
            return std::nullopt;
        const QByteArray number = (text.startsWith('-') ? QByteArray("-") : QByteArray()) + digits.toByteArray();
        qint32 value = 0;
        const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
        if (result.ec != std::errc())
            return std::nullopt;
        return value;
    }
    if (hex.size() > 8 || !allOf(hex, 16))
        return std::nullopt;
    quint32 value = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    return qint32(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int index = int(data[0] % 8) - 1;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const int count = SettingsText::lineCount(text);
    check(count == breaks(text) + 1);
    const QByteArray line = SettingsText::line(text, index);
    check(line.size() <= SettingsText::kLineBuffer);
    check(!line.contains("\r\n"));
    if (index < 0 || index >= count)
        check(line.isEmpty());

    // Replacing a line with a value without CR or LF keeps the other lines;
    // a value with either leaves the text as it was.
    check(SettingsText::replaceLine(text, index, line + "\n") == text);
    check(SettingsText::replaceLine(text, index, "\r" + line) == text);
    QByteArray value = line;
    value.replace('\n', QByteArray()).replace('\r', QByteArray()).append("7");
    const QByteArray replaced = SettingsText::replaceLine(text, index, value);
    check(SettingsText::lineCount(replaced) == count);
    for (int i = 0; i < qMin(count, 8); ++i) {
        if (i == index)
            check(SettingsText::line(replaced, i) == value.left(SettingsText::kLineBuffer));
        else
            check(SettingsText::line(replaced, i) == SettingsText::line(text, i));
    }
    if (index < 0 || index >= count)
        check(replaced == text);

    check(SettingsText::toInteger(line) == expectedInteger(line));
    check(SettingsText::toInteger(text) == expectedInteger(text));
    return 0;
}
